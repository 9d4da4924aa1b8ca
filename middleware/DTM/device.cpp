#include "middleware/DTM/device.h"

#include "common/secure_wipe.h"
#include "middleware/DTM/device_mutex.h"

TDevice::TDevice() = default;

// The session key does not outlive the record in freed memory.
TDevice::~TDevice() { SecureWipe(abSessionKey, sizeof abSessionKey); }
