// The process-wide TMutexSecurity, built at its first use.
#include "middleware/DTM/mutex_security.h"

TMutexSecurity& MutexSecurity() {
  static TMutexSecurity instance;
  return instance;
}
