// The process-wide objects for test programs that link the library's code
// directly: built at their first use, so that a test has attached its
// simulated devices and plug-ins before the providers start.
#include "middleware/DTM/device_manager.h"
#include "middleware/DTM/mutex_security.h"

TMutexSecurity& MutexSecurity() {
  static TMutexSecurity instance;
  return instance;
}

TDeviceManager& DeviceManager() {
  static TDeviceManager instance;
  return instance;
}
