// Windows decoding through the system's imaging component (WIC). Its
// decoders hold the whole picture anyway, so the file is read into memory
// first: the format's own walk then checks it (CRCs, truncation, limits)
// before WIC allocates anything, and reads the palette and tRNS chunks, so
// that both platforms give the same samples. WIC hands out rows in the
// stored pixel format, without colour management; the shared code expands
// them.
#include "pic_wic.h"

#include <cstdlib>
#include <cstring>

namespace {

// Turns a PNG or JPEG into rows of 16-bit samples by way of WIC. Opening runs in a fixed order:
// the rest of the input is gathered into one block, the header is parsed from it, sizes are held
// against the limits, and then the COM objects are built over that same block. The row layout
// settled during opening is what each later row read uses to convert WIC's bytes. One zero-filled
// decoder struct owns the memory, the COM objects and the COM start, so a single close routine
// serves both a finished decoder and one abandoned halfway.
struct HresultMeaning {
  HRESULT hr;
  const char* words;
  PicStatus status;
};

// Searched from the top, the first match giving both the message and the status the caller sees. A
// code missing from here falls back to "failed" with PIC_ERR_NO_LIBRARY in picWicFail.
const HresultMeaning kMeanings[] = {
    {E_OUTOFMEMORY, "out of memory", PIC_ERR_NO_MEMORY},
    {E_FAIL, "damaged image data", PIC_ERR_DAMAGED},
    {WINCODEC_ERR_BADIMAGE, "damaged image data", PIC_ERR_DAMAGED},
    {WINCODEC_ERR_BADSTREAMDATA, "damaged image data", PIC_ERR_DAMAGED},
    {WINCODEC_ERR_FRAMEMISSING, "damaged image data", PIC_ERR_DAMAGED},
    {WINCODEC_ERR_BADHEADER, "damaged header", PIC_ERR_BAD_HEADER},
    {WINCODEC_ERR_STREAMREAD, "I/O failed", PIC_ERR_READ},
    {WINCODEC_ERR_STREAMWRITE, "I/O failed", PIC_ERR_WRITE},
    {WINCODEC_ERR_COMPONENTNOTFOUND, "no codec for it on this system", PIC_ERR_NO_LIBRARY},
    {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "no codec for it on this system", PIC_ERR_NO_LIBRARY},
    {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "unsupported by the system codec", PIC_ERR_UNSUPPORTED},
    {WINCODEC_ERR_UNSUPPORTEDOPERATION, "unsupported by the system codec", PIC_ERR_UNSUPPORTED},
};

// Used once WIC has the file's bytes: whatever the HRESULT, the status is PIC_ERR_DAMAGED, without
// a look at kMeanings. The code itself survives only in the message.
bool dataFail(PicError* error, const char* what, HRESULT hr) {
  return picFail(error, PIC_ERR_DAMAGED, "%s: damaged image data: the system decoder failed (HRESULT 0x%08lX)", what,
                 static_cast<unsigned long>(hr));
}

// COM's library is loaded on first use, not by every start of the program.
struct ComApi {
  HRESULT(WINAPI* initialize)(LPVOID, DWORD);
  void(WINAPI* uninitialize)();
  HRESULT(WINAPI* create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
};

// Gives null when the library lacks the name; comApi checks for that before anyone calls through
// the pointer.
template <class Function>
Function lookUp(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// When the library does not load, the pointers stay null from the empty initialiser. The module is
// never freed, since the pointers must stay good for the rest of the process.
ComApi loadComApi() {
  ComApi api = {};
  if (HMODULE ole = LoadLibraryW(L"ole32.dll")) {
    api.initialize = lookUp<decltype(api.initialize)>(ole, "CoInitializeEx");
    api.uninitialize = lookUp<decltype(api.uninitialize)>(ole, "CoUninitialize");
    api.create = lookUp<decltype(api.create)>(ole, "CoCreateInstance");
  }
  return api;
}

// Decoders run on several threads at once: the first use loads it, once.
const ComApi* comApi() {
  // C++ runs a local static's initialiser once, with other threads waiting for it. A failed load
  // is therefore kept too and not tried again.
  static const ComApi api = loadComApi();
  return api.initialize && api.uninitialize && api.create ? &api : nullptr;
}

}  // namespace

// Returns picFail's result, so callers can return it directly. Here `what` is the format's name
// and `step` the stage that failed; both go into the message along with the raw code.
bool picWicFail(PicError* error, const char* what, const char* step, HRESULT hr) {
  const char* words = "failed";
  PicStatus status = PIC_ERR_NO_LIBRARY;
  for (const HresultMeaning& meaning : kMeanings) {
    if (meaning.hr == hr) {
      words = meaning.words;
      status = meaning.status;
      break;
    }
  }
  return picFail(error, status, "%s: %s (%s, HRESULT 0x%08lX)", what, words, step, static_cast<unsigned long>(hr));
}

void picComStart(PicCom* com) {
  const ComApi* api = comApi();
  // S_FALSE, COM already started on this thread, counts as success and must be balanced by a stop
  // as well. If the thread is already in another apartment mode the call fails and the flag stays
  // false, yet creating the factory may still work, so nothing is reported here.
  com->initialised = api && SUCCEEDED(api->initialize(nullptr, COINIT_MULTITHREADED));
}

// Undoes only a start that succeeded. COM counts its starts by thread, so this belongs on the
// thread that called picComStart. Clearing the flag makes a second call do nothing.
void picComStop(PicCom* com) {
  if (com->initialised) {
    comApi()->uninitialize();
  }
  com->initialised = false;
}

HRESULT picWicCreateFactory(IWICImagingFactory** factory) {
  const ComApi* api = comApi();
  if (!api) {
    // Stands in for COM's own answer when ole32 or one of its functions is missing. It is not in
    // kMeanings, so picWicFail reports it as PIC_ERR_NO_LIBRARY.
    return REGDB_E_CLASSNOTREG;
  }
  return api->create(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     reinterpret_cast<void**>(factory));
}

namespace {

// How to read one WIC pixel format. `bits` is the size of one channel, not of a pixel: 24bppBGR is
// 3 channels of 8. For an indexed format it is the size of the index.
struct NativeFormat {
  const GUID* guid;
  unsigned channels;
  unsigned bits;
  bool bgr;
  bool indexed;
  bool cmyk;
};

const NativeFormat kFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, 1, 1, false, false, false},
    {&GUID_WICPixelFormat2bppGray, 1, 2, false, false, false},
    {&GUID_WICPixelFormat4bppGray, 1, 4, false, false, false},
    {&GUID_WICPixelFormat8bppGray, 1, 8, false, false, false},
    {&GUID_WICPixelFormat16bppGray, 1, 16, false, false, false},
    {&GUID_WICPixelFormat1bppIndexed, 1, 1, false, true, false},
    {&GUID_WICPixelFormat2bppIndexed, 1, 2, false, true, false},
    {&GUID_WICPixelFormat4bppIndexed, 1, 4, false, true, false},
    {&GUID_WICPixelFormat8bppIndexed, 1, 8, false, true, false},
    {&GUID_WICPixelFormat24bppBGR, 3, 8, true, false, false},
    {&GUID_WICPixelFormat24bppRGB, 3, 8, false, false, false},
    {&GUID_WICPixelFormat32bppBGRA, 4, 8, true, false, false},
    {&GUID_WICPixelFormat32bppRGBA, 4, 8, false, false, false},
    {&GUID_WICPixelFormat48bppRGB, 3, 16, false, false, false},
    {&GUID_WICPixelFormat64bppRGBA, 4, 16, false, false, false},
    {&GUID_WICPixelFormat32bppCMYK, 4, 8, false, false, true},
};
// Found by position, counting from zero: it must stay the 32bppRGBA entry, the format startWic
// asks the converter for. A row added above it in the table moves the index.
const NativeFormat& kConvertedRgba = kFormats[12];

// Allocated with calloc, so each pointer starts null and each flag false; picWicClose and
// describeRows both rely on that.
struct WicDecoder {
  PicInfo info;
  const char* what;  // the format's name, for messages
  PicHeader header;
  PicRowLayout layout;
  // Allocated with malloc or realloc. The WIC stream reads straight from this block, so it must
  // neither move nor be freed while the stream lives.
  uint8_t* data;  // the whole file
  size_t size;
  PicCom com;
  IWICImagingFactory* factory;
  IWICStream* stream;
  IWICBitmapDecoder* decoder;
  IWICBitmapFrameDecode* frame;
  IWICFormatConverter* converter;
  IWICBitmapSource* source;  // frame or converter, not counted
  uint32_t nextRow;
  UINT rowBytes;
  uint8_t* row;
  // Set by the first failed row and never cleared: later reads repeat firstError without asking
  // WIC again.
  bool failed;
  PicError firstError;
};

// Appends the rest of the input to the bytes already held, leaving decoder->size as the file's
// length. With `ended` already true it reads nothing.
bool readAll(WicDecoder* decoder, PicReadFn read, void* user, bool ended, const PicLimits& limits, PicError* error) {
  size_t capacity = decoder->size < 65536 ? 65536 : decoder->size;
  // On failure realloc leaves the old block alone, and decoder->data still points to it, so
  // closing the decoder frees it. The growth step below depends on the same thing.
  uint8_t* grown = static_cast<uint8_t*>(realloc(decoder->data, capacity));
  if (!grown) {
    return picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
  }
  decoder->data = grown;
  while (!ended) {
    if (decoder->size == capacity) {
      if (capacity >= limits.maxBufferBytes) {
        // Asking for one byte more than the full buffer makes the shared check word the refusal.
        return picCheckBuffer(limits, uint64_t(capacity) + 1, decoder->what, error);
      }
      // Doubles, but stops at the limit, and compares with half of it so that the doubling cannot
      // overflow. With a limit of 100000, 65536 is more than 50000, so the next size is 100000 and
      // not 131072.
      size_t next = capacity > limits.maxBufferBytes / 2 ? size_t(limits.maxBufferBytes) : capacity * 2;
      grown = static_cast<uint8_t*>(realloc(decoder->data, next));
      if (!grown) {
        return picFail(error, PIC_ERR_NO_MEMORY, "out of memory for the file");
      }
      decoder->data = grown;
      capacity = next;
    }
    size_t got = read(user, decoder->data + decoder->size, capacity - decoder->size);
    // Must come before the size is advanced, as this value is a marker and not a count of bytes.
    if (got == PIC_READ_FAILED) {
      return picFail(error, PIC_ERR_READ, "%s: read error", decoder->what);
    }
    if (got == 0) {
      ended = true;
    }
    decoder->size += got;
  }
  return true;
}

// Fills in what the caller is told about the picture and applies the limits. It needs only the
// header and the file's size, so it runs before any WIC object exists.
bool describe(WicDecoder* decoder, const PicLimits& limits, PicError* error) {
  const PicHeader& header = decoder->header;
  PicInfo& info = decoder->info;
  if (!picCheckPixels(limits, header.width, header.height, decoder->what, error)) {
    return false;
  }
  info.width = header.width;
  info.height = header.height;
  unsigned bytesPerSample = 1;
  if (header.format == PIC_FORMAT_PNG) {
    info.channels = picPngChannels(header.colourType, header.trns);
    info.maxval = header.bitDepth == 16 ? 65535 : 255;
    bytesPerSample = header.bitDepth == 16 ? 2 : 1;
    bool greyBits = header.colourType == 0 && header.bitDepth == 1;
    // A two-entry palette counts as bilevel whatever its colours and bit depth.
    info.bilevel = greyBits || (header.colourType == 3 && header.paletteCount == 2);
    info.interlaced = header.interlaced;
  } else {
    if (header.components != 1 && header.components != 3 && header.components != 4) {
      return picFail(error, PIC_ERR_UNSUPPORTED, "JPEG: %u colour components are not supported", header.components);
    }
    // Four components, as in CMYK, are given out as three; picConvertRow gets both this count and
    // the layout's.
    info.channels = header.components == 1 ? 1 : 3;
    info.maxval = 255;
    info.interlaced = header.progressive;
  }
  // The decoder's copy of the picture (up to RGBA), besides the file.
  info.bufferBytes = uint64_t(header.width) * header.height * 4 * bytesPerSample + decoder->size;
  return picCheckBuffer(limits, info.bufferBytes, decoder->what, error);
}

// The layout of the rows source gives in native's format.
void describeRows(WicDecoder* decoder, const NativeFormat& native) {
  PicRowLayout& layout = decoder->layout;
  const PicHeader& header = decoder->header;
  layout.channels = native.channels;
  layout.bits = native.bits;
  layout.bgr = native.bgr;
  layout.cmyk = native.cmyk;
  // WIC's CMYK is ink amounts: Adobe's inverted files come un-inverted.
  layout.inverted = false;
  // Both tests are needed: WIC may give indices for a grey PNG too, and those are left as plain
  // grey levels, with no palette set.
  if (native.indexed && header.colourType == 3) {
    layout.indexed = true;
    picSetPalette(&layout, header.palette, header.paletteCount, header.alpha, header.trns ? header.alphaCount : 0);
  }
  // Grey with a tRNS level comes as indices into a grey palette: the
  // indices are the stored levels, which the key then applies to.
  // A tRNS colour WIC left alone (it turns some into an alpha channel itself).
  bool keyed = header.format == PIC_FORMAT_PNG && header.trns && (header.colourType == 0 || header.colourType == 2);
  // Four channels mean the transparency is already in the alpha channel, so applying the key as
  // well would be wrong.
  if (keyed && (layout.channels == 1 || layout.channels == 3)) {
    layout.key = true;
    memcpy(layout.keyValue, header.trnsKey, sizeof layout.keyValue);
  }
}

// Builds the chain from factory to stream to decoder to frame, then picks the row layout. On
// failure it just returns: what was made so far is in the struct, for picWicClose to release.
bool startWic(WicDecoder* decoder, PicError* error) {
  const char* what = decoder->what;
  picComStart(&decoder->com);
  HRESULT hr = picWicCreateFactory(&decoder->factory);
  if (FAILED(hr)) {
    return picWicFail(error, what, "no imaging component", hr);
  }
  hr = decoder->factory->CreateStream(&decoder->stream);
  if (SUCCEEDED(hr)) {
    hr = decoder->stream->InitializeFromMemory(decoder->data, DWORD(decoder->size));
  }
  if (FAILED(hr)) {
    return picWicFail(error, what, "stream", hr);
  }
  // The codec the bytes call for, and no other.
  const GUID& container = decoder->info.format == PIC_FORMAT_PNG ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg;
  hr = decoder->factory->CreateDecoder(container, nullptr, &decoder->decoder);
  if (FAILED(hr)) {
    return picWicFail(error, what, "decoder", hr);
  }
  // The file's structure is checked already: what fails now is the data.
  hr = decoder->decoder->Initialize(decoder->stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) {
    hr = decoder->decoder->GetFrame(0, &decoder->frame);
  }
  if (FAILED(hr)) {
    return dataFail(error, what, hr);
  }
  UINT width = 0;
  UINT height = 0;
  decoder->frame->GetSize(&width, &height);
  // Limits and row counts were worked out from the header, so WIC has to agree with it before a
  // buffer is sized or a row is asked for.
  if (width != decoder->info.width || height != decoder->info.height) {
    return picFail(error, PIC_ERR_DAMAGED, "%s: the system decoder sees %u x %u, the header says %u x %u", what, width,
                   height, decoder->info.width, decoder->info.height);
  }
  WICPixelFormatGUID format;
  hr = decoder->frame->GetPixelFormat(&format);
  if (FAILED(hr)) {
    return picWicFail(error, what, "pixel format", hr);
  }
  const NativeFormat* native = nullptr;
  for (const NativeFormat& candidate : kFormats) {
    if (IsEqualGUID(format, *candidate.guid)) {
      native = &candidate;
    }
  }
  decoder->source = decoder->frame;
  // Indices are taken only for PNG, because the palette comes from the parsed PNG header; indexed
  // JPEG output goes through the converter instead.
  if (!native || (native->indexed && decoder->info.format != PIC_FORMAT_PNG)) {
    // Something this code does not read: 8-bit RGBA through WIC's converter.
    hr = decoder->factory->CreateFormatConverter(&decoder->converter);
    if (SUCCEEDED(hr)) {
      hr = decoder->converter->Initialize(decoder->frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                                          nullptr, 0, WICBitmapPaletteTypeCustom);
    }
    if (FAILED(hr)) {
      return picWicFail(error, what, "pixel format conversion", hr);
    }
    decoder->source = decoder->converter;
    native = &kConvertedRgba;
  }
  describeRows(decoder, *native);
  const PicRowLayout& layout = decoder->layout;
  // Samples WIC scaled to 8 bits are not the stored ones.
  if (decoder->info.maxval == 65535 && layout.bits != 16) {
    return picFail(error, PIC_ERR_UNSUPPORTED, "%s: the system decoder does not give 16-bit samples", what);
  }
  // Rounded up to whole bytes: 10 pixels of 1 bit are (10 + 7) / 8 = 2 bytes. The same number
  // serves as stride and buffer size in picWicReadRow.
  decoder->rowBytes = UINT((uint64_t(width) * layout.channels * layout.bits + 7) / 8);
  decoder->row = static_cast<uint8_t*>(malloc(decoder->rowBytes));
  if (!decoder->row) {
    return picFail(error, PIC_ERR_NO_MEMORY, "%s: out of memory", what);
  }
  return true;
}

bool parseHeader(WicDecoder* decoder, PicError* error) {
  if (decoder->info.format == PIC_FORMAT_PNG) {
    return picParsePngHeader(decoder->data, decoder->size, &decoder->header, error);
  }
  return picParseJpegHeader(decoder->data, decoder->size, &decoder->header, error);
}

}  // namespace

// Takes over `start`, which must come from malloc as it is resized and freed here. On failure it
// returns null with everything released; on success the caller ends with picWicClose.
void* picWicOpen(PicFormat format, PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                 const PicLimits& limits, PicInfo* info, PicError* error) {
  WicDecoder* decoder = static_cast<WicDecoder*>(calloc(1, sizeof(WicDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  decoder->data = start;
  decoder->size = length;
  decoder->info.format = format;
  decoder->what = picFormatName(format);
  // A size past the limits is told before any damage further on.
  PicError damage;
  bool ok = readAll(decoder, read, user, ended, limits, error);
  // The parse error is set aside in `damage`, since describe may have a limit error to report
  // first.
  bool parsed = ok && parseHeader(decoder, &damage);
  // A parse that failed late may still have found the size, which is enough to check limits. With
  // either side zero there is nothing to check and the parse error is reported.
  if (ok && decoder->header.width && decoder->header.height) {
    ok = describe(decoder, limits, error);
  }
  if (ok && !parsed) {
    ok = picFailAgain(error, damage);
  }
  ok = ok && startWic(decoder, error);
  if (!ok) {
    picWicClose(decoder);
    return nullptr;
  }
  *info = decoder->info;
  return decoder;
}

bool picWicReadRow(void* state, uint16_t* out, PicError* error) {
  WicDecoder* decoder = static_cast<WicDecoder*>(state);
  if (decoder->failed) {
    return picFailAgain(error, decoder->firstError);
  }
  // Running past the end is not a lasting failure: `failed` stays false, and each further call
  // gives this same answer.
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "%s: all %u rows are read", decoder->what, decoder->info.height);
  }
  // One full-width row at a time, from the top down. nextRow moves on only after the row has been
  // converted.
  WICRect rect = {0, INT(decoder->nextRow), INT(decoder->info.width), 1};
  HRESULT hr = decoder->source->CopyPixels(&rect, decoder->rowBytes, decoder->rowBytes, decoder->row);
  if (FAILED(hr)) {
    decoder->failed = true;
    dataFail(&decoder->firstError, decoder->what, hr);
    return picFailAgain(error, decoder->firstError);
  }
  picConvertRow(decoder->layout, decoder->row, decoder->info.width, out, decoder->info.channels);
  decoder->nextRow++;
  return true;
}

// Accepts null and a decoder whose opening stopped at any stage. `source` is not released, as it
// only repeats the frame or converter pointer and would be released twice.
void picWicClose(void* state) {
  WicDecoder* decoder = static_cast<WicDecoder*>(state);
  if (!decoder) {
    return;
  }
  picWicRelease(decoder->converter);
  picWicRelease(decoder->frame);
  picWicRelease(decoder->decoder);
  picWicRelease(decoder->stream);
  picWicRelease(decoder->factory);
  // Comes after the releases, because COM objects must not be used once their thread has left COM,
  // and before the free, because the flag lives in the struct. The file's bytes go after the
  // stream that reads them.
  picComStop(&decoder->com);
  free(decoder->row);
  free(decoder->data);
  free(decoder);
}
