// The program velmora, called by the system's entry point: main on Windows,
// the launcher's call into the host library on Linux.
#pragma once

int RunVelmora(int argc, char** argv);
