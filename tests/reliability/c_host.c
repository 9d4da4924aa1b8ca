/* A host written in C, which no exception may reach: it loads libVelmora.so
 * and prints what KDX_Velmora answers for one version text.
 *
 *   c_host LIBRARY TEXT [MEMORY_LIMIT_MB]
 *
 * With a limit, the address space of the process is bounded first. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

typedef int32_t (*KdxVelmoraFunction)(const char*);

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 64;
  if (argc == 4) {
    const rlim_t bytes = (rlim_t)strtoul(argv[3], NULL, 10) << 20;
    const struct rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 65;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 66;
  }
  KdxVelmoraFunction compare = (KdxVelmoraFunction)dlsym(library, "KDX_Velmora");
  if (compare == NULL) return 66;
  printf("%d\n", (int)compare(argv[2]));
  return 0;
}
