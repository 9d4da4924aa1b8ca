#include "middleware/DTM/device.h"

#include "middleware/DTM/device_mutex.h"

TDevice::TDevice() = default;
TDevice::~TDevice() = default;
