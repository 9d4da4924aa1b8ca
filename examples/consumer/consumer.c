/* A small host of the library, linked against it: asks whether the version
 * given (default 1.0.0.0) is newer than the installed CSP's and whether a
 * token is plugged in.
 *
 *   consumer [VERSION]
 */
#include <stdio.h>
#include <velmora/velmora.h>
#include <velmora/version.h>

int main(int argc, char** argv) {
  const char* version = argc > 1 ? argv[1] : "1.0.0.0";
  printf("Velmora %s\n", VELMORA_VERSION_STRING);
  printf("KDX_Velmora(%s) = %d\n", version, (int)KDX_Velmora(version));
  printf("CheckKeyExist() = %d\n", (int)CheckKeyExist());
  return 0;
}
