#include "exit_status.h"

#include "library.h"
#include "system_options.h"

std::string CommonExitStatusHelp(bool readsRegistry) {
  return std::string("  3   ") + VelmoraLibrary::FileName() + " could not be loaded from the folder of this program\n" +
         SystemExitStatusHelp(readsRegistry) + "  64  the command line is wrong\n"
         "  71  memory ran out\n"
         "  74  the output could not be written\n";
}

std::string StoppedExitStatusHelp(const std::string& option) {
  return "  130 with " + option + ": stopped by SIGINT\n  143 with " + option + ": stopped by SIGTERM\n";
}
