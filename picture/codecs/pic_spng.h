// libspng's calls as one table: the library is linked in on both
// platforms, built by scripts/cross-libs.sh with a patch of ours, and the
// table holds its own functions.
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
  X(get_iccp)             \
  X(get_srgb)             \
  X(get_gama_int)         \
  X(get_chrm_int)         \
  X(get_exif)             \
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

// The process's table, never null.
const PicSpngApi* picSpng(PicError* error);

#endif
