// velmora devices [--world FILE] [--examine] [--json] (--world on the
// stand-in only): the devices the library looks at and, with --examine, what
// each kept one answered in the key check and why it matched or not.
#pragma once

namespace CLI {
class App;
}

// Adds the command; when it runs, status receives its exit status.
void AddDevicesCommand(CLI::App& app, int& status);
