// The library's process-wide objects. They share this one unit so that they
// are built in this order when the library is loaded, and destroyed the other
// way round when it is unloaded, whatever the link order of the other units.
#include "middleware/DTM/device_manager.h"
#include "middleware/DTM/mutex_security.h"

namespace {

TMutexSecurity g_MutexSecurity;
TDeviceManager g_DeviceManager;

}  // namespace

TMutexSecurity& MutexSecurity() { return g_MutexSecurity; }

TDeviceManager& DeviceManager() { return g_DeviceManager; }
