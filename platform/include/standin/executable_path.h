// Test hook for GetModuleFileNameA(NULL, ...): present a chosen path as the
// host executable's, so that code which looks beside the executable can be
// pointed at a folder of the test's own.
#pragma once

#include <string>

namespace standin {

// GetModuleFileNameA(NULL, ...) reports path (either separator; presented in
// Windows form) instead of /proc/self/exe until the override is cleared.
void SetExecutablePathOverride(const std::string& path);
void ClearExecutablePathOverride();

}  // namespace standin
