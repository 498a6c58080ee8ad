#include "pic_spng.h"

#include "pic_internal.h"

#if defined(_WIN32)
const PicSpngApi* picSpng(PicError*) {
#define PIC_SPNG_LINKED(name) &::spng_##name,
  static const PicSpngApi linked = {PIC_SPNG_CALLS(PIC_SPNG_LINKED)};
#undef PIC_SPNG_LINKED
  return &linked;
}
#else
#include <dlfcn.h>

bool picSpngLoad(const char* soname, PicSpngApi* api, PicError* error) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    return picFail(error, PIC_ERR_NO_LIBRARY, "PNG support needs libspng (%s): %s", soname, dlerror());
  }
  void* found;
#define PIC_SPNG_RESOLVE(name)                                                                   \
  found = dlsym(library, "spng_" #name);                                                         \
  if (!found) {                                                                                  \
    picFail(error, PIC_ERR_NO_LIBRARY, "PNG support needs libspng (%s): %s", soname, dlerror()); \
    dlclose(library);                                                                            \
    return false;                                                                                \
  }                                                                                              \
  api->name = reinterpret_cast<decltype(api->name)>(found);
  PIC_SPNG_CALLS(PIC_SPNG_RESOLVE)
#undef PIC_SPNG_RESOLVE
  return true;
}

const PicSpngApi* picSpng(PicError* error) {
  struct Loaded {
    PicSpngApi api;
    bool ok;
    PicError error;
  };
  // A static local is made once even when threads race to it.
  static const Loaded loaded = [] {
    Loaded attempt{};
    attempt.ok = picSpngLoad("libspng.so.0", &attempt.api, &attempt.error);
    return attempt;
  }();
  if (!loaded.ok) {
    picFailAgain(error, loaded.error);
    return nullptr;
  }
  return &loaded.api;
}
#endif
