/*
 * Builds one static table of libspng function pointers and returns it.
 */
#include "pic_spng.h"

#include "pic_internal.h"

const PicSpngApi* picSpng(PicError*) {
#define PIC_SPNG_LINKED(name) &::spng_##name,
  static const PicSpngApi linked = {PIC_SPNG_CALLS(PIC_SPNG_LINKED)};
#undef PIC_SPNG_LINKED
  return &linked;
}
