// Reading the files that configure the simulated machine (the .reg file of
// the registry, the world file): only regular files, and only up to a size
// limit, so that a device, a FIFO or a huge file named by mistake is refused
// with a clear reason instead of being read without end.
#pragma once

#include <cstddef>
#include <string>

namespace standin {

// The largest registry or world file that is read: 4 MiB.
inline constexpr size_t kInputFileLimit = size_t{4} << 20;

// Reads the whole file at path into text. Returns the empty text on success,
// else why it was not read, as the end of "file: <why>":
// "cannot be read (No such file or directory)", "is a folder, not a file",
// "is not a regular file (a FIFO)", "is larger than 4 MiB, the limit",
// "cannot be read (out of memory)".
std::string ReadInputFile(const std::string& path, std::string& text, size_t limit = kInputFileLimit);

}  // namespace standin
