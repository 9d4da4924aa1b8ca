// velmora check [--world FILE] [--log] (--world on the stand-in only): is a
// token of the family plugged in?
#pragma once

namespace CLI {
class App;
}

// Adds the command; when it runs, status receives its exit status.
void AddCheckCommand(CLI::App& app, int& status);
