/*
 * Attributes allocations to modules by walking the stack. StartCharging stores the library's
 * module base, which also serves as the on switch; ChargeAllocation compares it with the first
 * non-runtime module among its callers and raises one of two counters; StopCharging clears the
 * base and reads both.
 */
#include "allocation_origin.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstring>

namespace bench {
namespace {

std::atomic<const void*> g_library{nullptr};  // the library's module base while charging
std::atomic<uint64_t> g_library_count{0};
std::atomic<uint64_t> g_rest_count{0};
thread_local bool t_walking = false;  // backtrace may allocate itself

const void* ModuleOf(const void* address, const char** name) {
  Dl_info info{};
  // dladdr returns 0 when the address lies in no loaded module; name is then left untouched.
  if (dladdr(address, &info) == 0) return nullptr;
  *name = info.dli_fname == nullptr ? "" : info.dli_fname;
  return info.dli_fbase;
}

bool IsRuntime(const char* name) {
  return std::strstr(name, "libstdc++") != nullptr || std::strstr(name, "libc.so") != nullptr ||
         std::strstr(name, "libgcc_s") != nullptr;
}

}  // namespace

void StartCharging(const void* inLibrary) {
  void* warm[2];
  backtrace(warm, 2);  // loads the unwinder before counting starts
  const char* name = nullptr;
  g_library_count = 0;
  g_rest_count = 0;
  // Stored last, after the counters are zeroed, because a non-null base turns charging on. An
  // address in no module gives null and leaves it off.
  g_library = ModuleOf(inLibrary, &name);
}

Origins StopCharging() {
  g_library = nullptr;
  return {g_library_count.load(), g_rest_count.load()};
}

void ChargeAllocation() {
  const void* library = g_library.load(std::memory_order_relaxed);
  // An allocation made by backtrace re-enters here on the same thread; without the flag it would
  // recurse and be charged.
  if (library == nullptr || t_walking) return;
  t_walking = true;
  void* frames[24];
  const int count = backtrace(frames, 24);
  // Stays null when none of the 24 frames qualifies; library is non-null here, so such an
  // allocation goes to the rest.
  const void* caller = nullptr;
  const char* name = "";
  // Frame 0 is this function, frame 1 operator new.
  for (int i = 2; i < count && caller == nullptr; ++i) {
    const void* module = ModuleOf(frames[i], &name);
    if (module != nullptr && !IsRuntime(name)) caller = module;
  }
  (caller == library ? g_library_count : g_rest_count).fetch_add(1, std::memory_order_relaxed);
  t_walking = false;
}

}  // namespace bench
