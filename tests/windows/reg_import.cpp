#include "reg_import.h"

#include <windows.h>

#include <fstream>

#include "process_start.h"

namespace testing_support {

namespace {

std::string FileContents(RegFileForm form, const std::string& body) {
  std::string text = std::string(form == RegFileForm::kRegedit4 ? "REGEDIT4" : "Windows Registry Editor Version 5.00") +
                     "\n\n" + body + "\n";
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  if (form == RegFileForm::kRegedit4) return crlf;
  // The byte-order mark, then each character with a zero high byte, so that "A" becomes 41 00.
  // This holds for ASCII alone.
  std::string utf16 = "\xFF\xFE";
  for (char c : crlf) {
    utf16 += c;
    utf16 += '\0';
  }
  return utf16;
}

}  // namespace

std::string RegString(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ImportRegFile(RegFileForm form, const std::string& body) {
  char folder[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "reg", 0, path) == 0)
    return "no temporary file: error " + std::to_string(GetLastError());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << FileContents(form, body);
    if (!out) return std::string("cannot write ") + path;
  }
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  std::string command = std::string("\"") + windows + "\\regedit.exe\" /S \"" + path + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string failure;
  if (!StartProcess(command, FALSE, 0, startup, process)) {
    failure = "cannot start " + command + ": error " + std::to_string(GetLastError());
  } else {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) failure = command + " exited with " + std::to_string(status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  DeleteFileA(path);
  return failure;
}

}  // namespace testing_support
