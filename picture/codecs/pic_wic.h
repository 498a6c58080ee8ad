// What the Windows codecs share: the system's imaging component (WIC),
// its COM library loaded on first use, and one decoder for the formats it
// reads (PNG and JPEG), which png_wic.cpp and jpeg_wic.cpp hand on to.
#ifndef PICTURE_CODECS_PIC_WIC_H
#define PICTURE_CODECS_PIC_WIC_H

#include <wincodec.h>
#include <windows.h>

#include "pic_internal.h"

// Fills *error with what failed at step: "PNG: damaged image data (decoder,
// HRESULT 0x88982F61)". Returns false.
bool picWicFail(PicError* error, const char* what, const char* step, HRESULT hr);

template <class T>
void picWicRelease(T*& object) {
  if (object) {
    object->Release();
  }
  object = nullptr;
}

// COM on this thread for the life of one decoder or writer. COM may
// already be up in another mode on this thread: then it is used as it is.
struct PicCom {
  bool initialised;
};
void picComStart(PicCom* com);
void picComStop(PicCom* com);

HRESULT picWicCreateFactory(IWICImagingFactory** factory);

// The decoder of a PNG or a JPEG (format), as PicCodec's open, readRow and
// close: the whole file is read into memory first, so that the format's
// own walk (picParsePngHeader, picParseJpegHeader) checks it and its
// limits before WIC allocates anything.
void* picWicOpen(PicFormat format, PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                 const PicLimits& limits, PicInfo* info, PicError* error);
bool picWicReadRow(void* decoder, uint16_t* row, PicError* error);
void picWicClose(void* decoder);

#endif
