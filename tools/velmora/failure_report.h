// The one way a command fails: a line "velmora: message" on stderr and, when
// the command line asked for JSON, the error object on stdout, so that a
// script reading stdout always gets one JSON value.
#pragma once

#include <ostream>
#include <string>

// The version of the JSON forms (docs/json.md); each top-level object
// carries it as "schema".
inline constexpr int kJsonSchema = 1;

// Set once, before the command runs: whether failures are told in JSON too.
void ReportFailuresInJson(bool json);
bool ReportsInJson();

// Tells the failure and gives status back, for `return Fail(...)`.
int Fail(int status, const std::string& message);

// The same when the line is on stderr already (the platform library wrote
// it): only the JSON object is left to tell.
int FailToldAlready(int status, const std::string& message);

// Flushes out; the first failure's errno is kept for OutputError().
bool FlushOutput(std::ostream& out);
// errno of the first output that could not be written, or 0.
int OutputError();

// A line on stderr that is no failure ("velmora: " and text).
void Say(const std::string& text);
