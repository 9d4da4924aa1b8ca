// Paths cross the stand-in in Windows form: the folder separator is the
// backslash. A host path "/opt/app/bin" is presented as "\opt\app\bin", and
// every call that takes a path accepts either separator.
#pragma once

#include <string>

namespace standin {

inline std::string ToHostPath(const char* path) {
  std::string host(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

inline std::string ToWindowsPath(const std::string& hostPath) {
  std::string windows(hostPath);
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

}  // namespace standin
