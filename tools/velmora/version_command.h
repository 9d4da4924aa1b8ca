// velmora version TEXT [--registry FILE]: is TEXT newer than the installed CSP version?
#pragma once

namespace CLI {
class App;
}

// Adds the command; when it runs, status receives its exit status.
void AddVersionCommand(CLI::App& app, int& status);
