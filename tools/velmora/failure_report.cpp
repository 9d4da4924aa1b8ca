#include "failure_report.h"

#include <iostream>

#include "json_text.h"

namespace {

bool g_json = false;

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

void Say(const std::string& text) { std::cerr << "velmora: " << text << std::endl; }
