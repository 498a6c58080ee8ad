// libspng's calls as one table. Natively they are found at run time: a
// program that links the picture codecs loads libspng (and its libz and
// libm) only when it opens or writes its first PNG, so commands that never
// do pay nothing at start; spng.h still gives the types and constants. On
// Windows libspng is linked in and the table holds its own functions.
#ifndef PICTURE_CODECS_PIC_SPNG_H
#define PICTURE_CODECS_PIC_SPNG_H

#include <spng.h>

#include "pic_codecs.h"

// Every libspng function the native decoder and writer call (png_spng.cpp).
#define PIC_SPNG_CALLS(X) \
  X(ctx_new)              \
  X(ctx_free)             \
  X(set_png_stream)       \
  X(set_chunk_limits)     \
  X(set_crc_action)       \
  X(get_ihdr)             \
  X(decode_image)         \
  X(decode_row)           \
  X(decode_scanline)      \
  X(get_row_info)         \
  X(decode_chunks)        \
  X(get_trns)             \
  X(get_plte)             \
  X(strerror)             \
  X(set_option)           \
  X(set_ihdr)             \
  X(encode_image)         \
  X(encode_row)

struct PicSpngApi {
#define PIC_SPNG_MEMBER(name) decltype(&::spng_##name) name;
  PIC_SPNG_CALLS(PIC_SPNG_MEMBER)
#undef PIC_SPNG_MEMBER
};

#if !defined(_WIN32)
// Loads the library by soname and fills *api with every call. On failure
// returns false with "PNG support needs libspng (<soname>): <dlerror>" in
// *error and leaves nothing loaded; on success the library stays loaded
// for the life of the process.
bool picSpngLoad(const char* soname, PicSpngApi* api, PicError* error);
#endif

// The process's table: natively from libspng.so.0, loaded on the first
// call (once, whichever threads ask) and never freed, null with the cause
// in *error when it cannot be loaded, every later call giving the same
// answer; on Windows the linked-in functions, never null.
const PicSpngApi* picSpng(PicError* error);

#endif
