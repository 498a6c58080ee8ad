// JPEG on Windows: the system's imaging component (wic.cpp).
#include "pic_wic.h"

// Passes each call straight to its picWic counterpart, adding only PIC_FORMAT_JPEG at open; the
// pointer returned here is the decoder that picJpegReadRow and picJpegClose hand back.
void* picJpegOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                  PicInfo* info, PicError* error) {
  return picWicOpen(PIC_FORMAT_JPEG, read, user, start, length, ended, limits, info, error);
}

bool picJpegReadRow(void* decoder, uint16_t* row, PicError* error) { return picWicReadRow(decoder, row, error); }

void picJpegClose(void* decoder) { picWicClose(decoder); }
