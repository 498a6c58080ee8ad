/* The floor for a small conversion by the plugin: starting a 32-bit C
   program that loads the kernel and the plugin by path, as the tool does,
   and finds one entry. Usage: load_floor LIBDIR */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char kernel[4096], plugin[4096];
  if (argc != 2 || strlen(argv[1]) > 4000) return 2;
  snprintf(kernel, sizeof(kernel), "%s/libVxkrnu.so", argv[1]);
  snprintf(plugin, sizeof(plugin), "%s/libVfwmpu.so", argv[1]);
  if (dlopen(kernel, RTLD_LAZY | RTLD_GLOBAL) == NULL) return 1;
  void* module = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  return module != NULL && dlsym(module, "fltInfo") != NULL ? 0 : 1;
}
