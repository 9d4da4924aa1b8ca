// Puts registry contents in place the way an installer's user would: a .reg
// file as regedit exports it, imported with "regedit /S".
#pragma once

#include <string>

namespace testing_support {

enum class RegFileForm {
  kRegedit4,   // "REGEDIT4", ANSI
  kUnicode5,  // "Windows Registry Editor Version 5.00", UTF-16LE with a byte-order mark
};

// Writes body (key and value lines after the header, ASCII, "\n" line ends)
// into a .reg file of the given form and imports it with regedit. Returns an
// empty text on success, else what went wrong.
std::string ImportRegFile(RegFileForm form, const std::string& body);

// Quotes text as a .reg string value: "text" with \ and " escaped.
std::string RegString(const std::string& text);

}  // namespace testing_support
