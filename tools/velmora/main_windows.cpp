#include "velmora_main.h"

int main(int argc, char** argv) { return RunVelmora(argc, argv); }
