/* A plug-in built for the other architecture than the library's: the
 * library's LoadLibrary of it fails, and it is never asked for its type. */
__declspec(dllexport) int TSP_GetDeviceType(void) { return 7; }
