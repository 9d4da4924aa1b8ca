// Security attributes with a descriptor converted from SDDL text by the
// stand-in's advapi32; the descriptor is freed with the object.
#pragma once

#include <gtest/gtest.h>

#include "win32/advapi32.h"
#include "win32/kernel32.h"

namespace testing_support {

class SddlAttributes {
 public:
  explicit SddlAttributes(const char* sddl) {
    auto convert = reinterpret_cast<ConvertStringSecurityDescriptorToSecurityDescriptorA_t>(
        reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("advapi32.dll"),
                                                    "ConvertStringSecurityDescriptorToSecurityDescriptorA")));
    EXPECT_TRUE(convert != nullptr && convert(sddl, SDDL_REVISION_1, &attributes_.lpSecurityDescriptor, nullptr))
        << sddl;
  }
  ~SddlAttributes() {
    if (attributes_.lpSecurityDescriptor != nullptr) LocalFree(attributes_.lpSecurityDescriptor);
  }
  SddlAttributes(const SddlAttributes&) = delete;
  SddlAttributes& operator=(const SddlAttributes&) = delete;

  LPSECURITY_ATTRIBUTES get() { return &attributes_; }

 private:
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace testing_support
