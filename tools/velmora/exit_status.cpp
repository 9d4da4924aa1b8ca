/*
 * Builds the help lines of the shared exit statuses, with the system options' own lines between
 * the library's and the last two.
 */
#include "exit_status.h"

#include "library.h"
#include "system_options.h"

std::string CommonExitStatusHelp(bool readsRegistry) {
  return std::string("  3   ") + VelmoraLibrary::FileName() + " could not be loaded from the folder of this program\n" +
         SystemExitStatusHelp(readsRegistry) + "  64  the command line is wrong\n"
         "  71  memory ran out\n";
}
