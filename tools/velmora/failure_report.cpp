#include "failure_report.h"

#include <cerrno>
#include <iostream>

#include "json_text.h"

namespace {

bool g_json = false;
int g_outputError = 0;

}  // namespace

void ReportFailuresInJson(bool json) { g_json = json; }

bool ReportsInJson() { return g_json; }

int Fail(int status, const std::string& message) {
  Say(message);
  return FailToldAlready(status, message);
}

int FailToldAlready(int status, const std::string& message) {
  if (g_json)
    std::cout << "{\"schema\": " << kJsonSchema << ", \"error\": {\"status\": " << status
              << ", \"message\": " << JsonString(message) << "}}\n";
  return status;
}

bool FlushOutput(std::ostream& out) {
  errno = 0;
  if (out.flush()) return true;
  if (g_outputError == 0) g_outputError = errno != 0 ? errno : EIO;
  return false;
}

int OutputError() { return g_outputError; }

void Say(const std::string& text) { std::cerr << "velmora: " << text << std::endl; }
