// The library's result texts are GBK (code page 936). The host shows them as
// UTF-8 where a person reads them (a terminal, JSON); files and the sink keep
// the library's bytes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// text read as GBK, in UTF-8. Bytes that are not GBK are kept as they are.
std::string GbkToUtf8(std::string_view text);

// Whether stream is a terminal.
bool IsTerminal(std::FILE* stream);
