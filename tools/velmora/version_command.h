// velmora version TEXT [--registry FILE] [--world FILE] (the options on the
// stand-in only): is TEXT newer than the installed CSP version?
#pragma once

namespace CLI {
class App;
}

// Adds the command; when it runs, status receives its exit status.
void AddVersionCommand(CLI::App& app, int& status);
