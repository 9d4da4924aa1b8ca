// TSP_sim.dll, the sample transport plug-in: it lists the tokens registered
// in sim::PluginTokens() under its path prefix, and carries each command to
// the token and the token's reply back. Every export call is recorded in the
// registry's trace.
//
// Test variants are built from this file with these definitions:
//   SIM_PLUGIN_NAME                its name in the trace ("sim")
//   SIM_PLUGIN_TYPE                what TSP_GetDeviceType reports (3)
//   SIM_PLUGIN_PATH_PREFIX         the registered paths it serves ("": all)
//   SIM_PLUGIN_WITHOUT_<EXPORT>    leaves an export out: GET_DEVICE_TYPE,
//                                  ENUM_DEVICES, OPEN_DEVICE, SEND_DATA, CLOSE_DEVICE
// and these misbehaviours:
//   SIM_PLUGIN_ENUM_RESULT=n       TSP_EnumDevices returns n, whatever it wrote
//   SIM_PLUGIN_ENUM_UNTERMINATED   TSP_EnumDevices fills the rest of the area
//                                  with 'A' and no terminator, and counts it
//   SIM_PLUGIN_SEND_RESULT=n       TSP_SendData claims n reply bytes
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "velmora/tsp_plugin.h"
#include "sim/transport/plugin_tokens.h"

#ifndef SIM_PLUGIN_NAME
#define SIM_PLUGIN_NAME "sim"
#endif
#ifndef SIM_PLUGIN_TYPE
#define SIM_PLUGIN_TYPE 3
#endif
#ifndef SIM_PLUGIN_PATH_PREFIX
#define SIM_PLUGIN_PATH_PREFIX ""
#endif

#ifndef TSP_EXPORT
#define TSP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

struct OpenDevices {
  std::mutex lock;
  std::map<uint32_t, std::string> paths;  // by handle
  uint32_t nextHandle = 1;
};

// Not every variant uses every helper.
[[maybe_unused]] OpenDevices& Devices() {
  static OpenDevices devices;
  return devices;
}

[[maybe_unused]] bool Served(const std::string& path) { return path.rfind(SIM_PLUGIN_PATH_PREFIX, 0) == 0; }

void Record(const char* function, const std::string& argument) {
  sim::PluginTokens().RecordCall(std::string(SIM_PLUGIN_NAME ".") + function + "(" + argument + ")");
}

}  // namespace

#ifndef SIM_PLUGIN_WITHOUT_GET_DEVICE_TYPE
TSP_EXPORT int32_t TSP_CALL TSP_GetDeviceType() {
  Record("TSP_GetDeviceType", "");
  return SIM_PLUGIN_TYPE;
}
static_assert(std::is_same_v<decltype(&TSP_GetDeviceType), TspGetDeviceTypeFn>);
#endif

#ifndef SIM_PLUGIN_WITHOUT_ENUM_DEVICES
TSP_EXPORT int32_t TSP_CALL TSP_EnumDevices(char* names) {
  Record("TSP_EnumDevices", "");
  if (names == nullptr) return -1;
  int32_t count = 0;
  size_t position = 0;
  for (const std::string& path : sim::PluginTokens().Paths()) {
    if (!Served(path)) continue;
    if (path.size() + 1 > TSP_NAME_AREA_SIZE - position) break;
    std::memcpy(names + position, path.c_str(), path.size() + 1);
    position += path.size() + 1;
    ++count;
  }
#ifdef SIM_PLUGIN_ENUM_UNTERMINATED
  std::memset(names + position, 'A', TSP_NAME_AREA_SIZE - position);
  ++count;
#endif
#ifdef SIM_PLUGIN_ENUM_RESULT
  count = SIM_PLUGIN_ENUM_RESULT;
#endif
  return count;
}
static_assert(std::is_same_v<decltype(&TSP_EnumDevices), TspEnumDevicesFn>);
#endif

#ifndef SIM_PLUGIN_WITHOUT_OPEN_DEVICE
TSP_EXPORT uint32_t TSP_CALL TSP_OpenDevice(const char* path) {
  if (path == nullptr) return 0;
  Record("TSP_OpenDevice", path);
  if (!Served(path) || sim::PluginTokens().Find(path) == nullptr) return 0;
  OpenDevices& devices = Devices();
  std::lock_guard<std::mutex> guard(devices.lock);
  const uint32_t handle = devices.nextHandle++;
  devices.paths[handle] = path;
  return handle;
}
static_assert(std::is_same_v<decltype(&TSP_OpenDevice), TspOpenDeviceFn>);
#endif

#ifndef SIM_PLUGIN_WITHOUT_SEND_DATA
TSP_EXPORT int32_t TSP_CALL TSP_SendData(uint32_t handle, const uint8_t* command, int32_t length,
                                         uint8_t* response) {
  Record("TSP_SendData", std::to_string(handle));
  if (response == nullptr) return -1;
#ifdef SIM_PLUGIN_SEND_RESULT
  (void)command;
  (void)length;
  std::memset(response, 0xEE, TSP_RESPONSE_SIZE);
  return SIM_PLUGIN_SEND_RESULT;
#else
  std::string path;
  {
    OpenDevices& devices = Devices();
    std::lock_guard<std::mutex> guard(devices.lock);
    auto it = devices.paths.find(handle);
    if (it == devices.paths.end()) return -1;
    path = it->second;
  }
  const std::shared_ptr<sim::Token> token = sim::PluginTokens().Find(path);
  if (token == nullptr || length < 0 || (command == nullptr && length > 0)) return -1;
  const std::vector<uint8_t> reply = token->Transmit(std::vector<uint8_t>(command, command + length));
  if (reply.size() > TSP_RESPONSE_SIZE) return -1;
  std::memcpy(response, reply.data(), reply.size());
  return static_cast<int32_t>(reply.size());
#endif
}
static_assert(std::is_same_v<decltype(&TSP_SendData), TspSendDataFn>);
#endif

#ifndef SIM_PLUGIN_WITHOUT_CLOSE_DEVICE
TSP_EXPORT int32_t TSP_CALL TSP_CloseDevice(uint32_t handle) {
  Record("TSP_CloseDevice", std::to_string(handle));
  OpenDevices& devices = Devices();
  std::lock_guard<std::mutex> guard(devices.lock);
  return devices.paths.erase(handle) == 1 ? 0 : -1;
}
static_assert(std::is_same_v<decltype(&TSP_CloseDevice), TspCloseDeviceFn>);
#endif
