// KDX_Velmora with any caller text against a fixed registration of the CSP
// at version 2.1.0.5.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "standin/registry.h"
#include "velmora/velmora.h"

namespace {

constexpr char kRegistration[] =
    "Windows Registry Editor Version 5.00\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\KDXCSP_52_73_2G]\n"
    "\"Signature\"=hex:01,02,03,04\n"
    "\"Image Path\"=\"kdxcsp.dll\"\n"
    "\"Version\"=\"2.1.0.5\"\n";

// Global because an atexit handler takes no arguments; the handler is registered after this string
// is constructed, so it runs before the string is destroyed.
std::string g_registryFile;

void RemoveRegistryFile() { unlink(g_registryFile.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_registryFile = "/tmp/velmora-fuzz-XXXXXX";
  // Replaces the six X's in place, so from here on the string holds the real path.
  const int fd = mkstemp(g_registryFile.data());
  if (fd < 0 || write(fd, kRegistration, sizeof kRegistration - 1) != static_cast<ssize_t>(sizeof kRegistration - 1))
    std::abort();
  close(fd);
  std::atexit(RemoveRegistryFile);
  standin::SetRegistryFile(g_registryFile);
  // The registered version compared with itself must give 0; an answer of 1 would mean that no CSP
  // version was found.
  if (standin::RegistryError() || KDX_Velmora("2.1.0.5") != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input carries no terminator, so the copy supplies one; a zero byte inside it ends the text
  // early.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int32_t answer = KDX_Velmora(text.c_str());
  if (answer < -1 || answer > 1) std::abort();
  return 0;
}
