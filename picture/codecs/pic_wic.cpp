// Windows decoding and encoding through the system's imaging component
// (WIC). Its decoders hold the whole picture anyway, so the file is read
// into memory first: the shared parser then checks it (CRCs, truncation,
// limits) before WIC allocates anything, and reads the palette, tRNS and
// colour chunks, so that both platforms give the same samples. WIC hands
// out rows in the stored pixel format, without colour management; the
// shared code expands them.
#include <windows.h>
#include <wincodec.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "pic_internal.h"

namespace {

// Groups WIC's codes by what a user can make of them. REGDB_E_CLASSNOTREG, which createFactory
// returns without COM, falls to the default, so the callers print the raw code too.
const char* hresultText(HRESULT hr) {
  switch (hr) {
    case E_OUTOFMEMORY: return "out of memory";
    case E_FAIL:
    case WINCODEC_ERR_BADIMAGE:
    case WINCODEC_ERR_BADSTREAMDATA:
    case WINCODEC_ERR_FRAMEMISSING: return "damaged image data";
    case WINCODEC_ERR_BADHEADER: return "damaged header";
    case WINCODEC_ERR_STREAMREAD:
    case WINCODEC_ERR_STREAMWRITE: return "I/O failed";
    case WINCODEC_ERR_COMPONENTNOTFOUND:
    case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return "no codec for it on this system";
    case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT:
    case WINCODEC_ERR_UNSUPPORTEDOPERATION: return "unsupported by the system codec";
    default: return "failed";
  }
}

// Joins the picture format, the plain reason, the step that failed and the code. Without COM, a
// PNG gives "PNG: failed (no imaging component, HRESULT 0x80040154)".
bool hrFail(PicError* error, const char* what, const char* step, HRESULT hr) {
  return picFail(error, "%s: %s (%s, HRESULT 0x%08lX)", what, hresultText(hr), step, static_cast<unsigned long>(hr));
}

// For failures once the parser has accepted the file: the text blames the data whatever the code
// is, and the HRESULT is printed to tell the cases apart.
bool dataFail(PicError* error, const char* what, HRESULT hr) {
  return picFail(error, "%s: damaged image data: the system decoder failed (HRESULT 0x%08lX)", what,
                 static_cast<unsigned long>(hr));
}

// Takes the pointer by reference and nulls it, so a second call does nothing and a record that was
// only partly opened can be torn down by the same code.
template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// COM's library is loaded on first use, not by every start of the program.
struct ComApi {
  HRESULT(WINAPI* initialize)(LPVOID, DWORD);
  void(WINAPI* uninitialize)();
  HRESULT(WINAPI* create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
};

// ole32.dll is not unloaded again, because the pointers taken here are used for the rest of the
// process. A missing library or function leaves its pointer null, which comApi checks.
ComApi loadComApi() {
  ComApi api = {};
  if (HMODULE ole = LoadLibraryW(L"ole32.dll")) {
    api.initialize = reinterpret_cast<decltype(api.initialize)>(reinterpret_cast<void*>(GetProcAddress(ole, "CoInitializeEx")));
    api.uninitialize = reinterpret_cast<decltype(api.uninitialize)>(reinterpret_cast<void*>(GetProcAddress(ole, "CoUninitialize")));
    api.create = reinterpret_cast<decltype(api.create)>(reinterpret_cast<void*>(GetProcAddress(ole, "CoCreateInstance")));
  }
  return api;
}

// Decoders run on several threads at once: the first use loads it, once.
const ComApi* comApi() {
  static const ComApi api = loadComApi();
  return api.initialize && api.uninitialize && api.create ? &api : nullptr;
}

// One COM initialisation, counted per thread by the system: stop has to run on the thread that ran
// start. It sits in records made by calloc, where the default value below is not applied and the
// zeroed byte serves as false.
struct Com {
  bool initialised = false;
  // COM may already be up in another mode on this thread: then it is used as it is.
  void start() {
    const ComApi* api = comApi();
    // S_FALSE, meaning COM was already up in the same mode, counts as success here and must be
    // balanced by an uninitialize. A mode conflict is a failure code, so the flag stays false and
    // stop leaves the other user's COM alone.
    initialised = api && SUCCEEDED(api->initialize(nullptr, COINIT_MULTITHREADED));
  }
  void stop() {
    // The flag can only be true if comApi gave a table in start, so its result needs no check
    // here.
    if (initialised) comApi()->uninitialize();
    initialised = false;
  }
};

HRESULT createFactory(IWICImagingFactory** factory) {
  const ComApi* api = comApi();
  if (!api) return REGDB_E_CLASSNOTREG;
  return api->create(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     reinterpret_cast<void**>(factory));
}

// Describes one WIC pixel format: channels per pixel and bits per channel, so 48bppRGB is 3 and
// 16. The flags say whether blue comes first, whether samples are palette indices, and whether
// they are inks.
struct NativeFormat {
  const GUID* guid;
  unsigned channels, bits;
  bool bgr, indexed, cmyk;
};

// startWic refers to the 32bppRGBA entry by its position, 12 counting from 0, so an entry added or
// moved before it must change that index as well.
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

}  // namespace

// Made by calloc and freed by picPlatformClose, so zero has to be a valid start for each field.
// The record owns data, row and one count on each COM pointer except source.
struct PicPlatformDecoder {
  PicInfo info;
  PicHeader header;
  PicRowLayout layout;
  uint8_t* data;  // the whole file
  size_t size;
  Com com;
  IWICImagingFactory* factory;
  IWICStream* stream;
  IWICBitmapDecoder* decoder;
  IWICBitmapFrameDecode* frame;
  IWICFormatConverter* converter;
  IWICBitmapSource* source;  // frame or converter, not counted
  uint32_t nextRow;
  UINT rowBytes;
  uint8_t* row;
  bool failed;
  PicError firstError;
};

namespace {

// Reads the rest of the file behind the bytes already in d->data. After a failed realloc the old
// block still belongs to d, and picPlatformClose frees it.
bool readAll(PicPlatformDecoder* d, PicReadFn read, void* user, bool ended, const PicLimits& limits, PicError* error) {
  size_t capacity = d->size < 65536 ? 65536 : d->size;
  uint8_t* grown = static_cast<uint8_t*>(realloc(d->data, capacity));
  if (!grown) return picFail(error, "out of memory");
  d->data = grown;
  while (!ended) {
    if (d->size == capacity) {
      // A full buffer at the limit cannot grow. Asking picCheckBuffer for one byte more than the
      // capacity lets it word the refusal like other limit errors.
      if (capacity >= limits.maxBufferBytes)
        return picCheckBuffer(limits, uint64_t(capacity) + 1, picFormatName(d->info.format), error);
      // Doubles, but stops at the limit: from 65536 with a limit of 100000 the next capacity is
      // 100000, not 131072. Comparing with half the limit also keeps the doubling from
      // overflowing.
      size_t next = capacity > limits.maxBufferBytes / 2 ? size_t(limits.maxBufferBytes) : capacity * 2;
      grown = static_cast<uint8_t*>(realloc(d->data, next));
      if (!grown) return picFail(error, "out of memory for the file");
      d->data = grown, capacity = next;
    }
    // The step above made sure there is room, so the request is not for zero bytes and a result of
    // 0 can be taken as the end of the file.
    size_t got = read(user, d->data + d->size, capacity - d->size);
    if (got == PIC_READ_FAILED) return picFail(error, "%s: read error", picFormatName(d->info.format));
    if (got == 0) ended = true;
    d->size += got;
  }
  return true;
}

// Fills PicInfo from the parsed header and checks the limits before WIC is started. It may run on
// a header whose parsing failed later on, so it uses header fields and the file size, not pixel
// data.
bool describe(PicPlatformDecoder* d, const PicLimits& limits, PicError* error) {
  const PicHeader& h = d->header;
  PicInfo& info = d->info;
  const char* what = picFormatName(h.format);
  if (!picCheckPixels(limits, h.width, h.height, what, error)) return false;
  info.width = h.width, info.height = h.height;
  unsigned bytesPerSample = 1;
  if (h.format == PIC_FORMAT_PNG) {
    info.channels = picPngChannels(h.colourType, h.trns);
    info.maxval = h.bitDepth == 16 ? 65535 : 255;
    bytesPerSample = h.bitDepth == 16 ? 2 : 1;
    info.srgb = picPngIsSrgb(h.srgbChunk, h.iccp, h.gamma);
    // A palette picture with exactly two entries counts as bilevel whatever its bit depth, and
    // whatever the two colours are.
    info.bilevel = (h.colourType == 0 && h.bitDepth == 1) || (h.colourType == 3 && h.paletteCount == 2);
    info.interlaced = h.interlaced;
  } else {
    if (h.components != 1 && h.components != 3 && h.components != 4)
      return picFail(error, "JPEG: %u colour components are not supported", h.components);
    // These are the channels the caller gets, not those WIC delivers: a four-component JPEG is
    // reported as 3, and picConvertRow bridges the difference row by row.
    info.channels = h.components == 1 ? 1 : 3;
    info.maxval = 255;
    info.srgb = !h.jpegIcc && h.components != 4;
    info.interlaced = h.progressive;
  }
  // The decoder's copy of the picture (up to RGBA), besides the file.
  info.bufferBytes = uint64_t(h.width) * h.height * 4 * bytesPerSample + d->size;
  // A 1000 x 1000 PNG with 16-bit samples counts as 1000 * 1000 * 4 * 2 = 8000000 bytes plus the
  // file size.
  return picCheckBuffer(limits, info.bufferBytes, what, error);
}

// Builds the chain from memory stream to decoder to frame, with a converter if needed, then sets
// the row layout to match. On failure it leaves what it has made in d for picPlatformClose to
// release.
bool startWic(PicPlatformDecoder* d, PicError* error) {
  const char* what = picFormatName(d->info.format);
  d->com.start();
  HRESULT hr = createFactory(&d->factory);
  if (FAILED(hr)) return hrFail(error, what, "no imaging component", hr);
  hr = d->factory->CreateStream(&d->stream);
  // The stream reads straight from d->data without copying it, so the buffer must neither move nor
  // be freed until the stream is released.
  if (SUCCEEDED(hr)) hr = d->stream->InitializeFromMemory(d->data, DWORD(d->size));
  if (FAILED(hr)) return hrFail(error, what, "stream", hr);
  // The codec the bytes call for, and no other.
  const GUID& container = d->info.format == PIC_FORMAT_PNG ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg;
  hr = d->factory->CreateDecoder(container, nullptr, &d->decoder);
  if (FAILED(hr)) return hrFail(error, what, "decoder", hr);
  // The file's structure is checked already: what fails now is the data.
  hr = d->decoder->Initialize(d->stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) hr = d->decoder->GetFrame(0, &d->frame);
  if (FAILED(hr)) return dataFail(error, what, hr);
  UINT w = 0, h = 0;
  d->frame->GetSize(&w, &h);
  // Rows are later asked for and converted with the header's width while rowBytes comes from
  // WIC's, so the two must agree before a buffer is sized.
  if (w != d->info.width || h != d->info.height)
    return picFail(error, "%s: the system decoder sees %u x %u, the header says %u x %u", what, w, h, d->info.width,
                   d->info.height);

  WICPixelFormatGUID format;
  hr = d->frame->GetPixelFormat(&format);
  if (FAILED(hr)) return hrFail(error, what, "pixel format", hr);
  const NativeFormat* native = nullptr;
  for (const NativeFormat& f : kFormats)
    if (IsEqualGUID(format, *f.guid)) native = &f;
  d->source = d->frame;
  // The palette is taken from the PNG header, so an indexed format from a JPEG would have no
  // colours to look up and goes through the converter too.
  if (!native || (native->indexed && d->info.format != PIC_FORMAT_PNG)) {
    // Something this code does not read: 8-bit RGBA through WIC's converter.
    hr = d->factory->CreateFormatConverter(&d->converter);
    if (SUCCEEDED(hr))
      hr = d->converter->Initialize(d->frame, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) return hrFail(error, what, "pixel format conversion", hr);
    d->source = d->converter;
    // The entry for 32bppRGBA, which is what the converter was just told to produce.
    native = &kFormats[12];
  }
  PicRowLayout& L = d->layout;
  const PicHeader& hd = d->header;
  // The layout describes the rows as source delivers them, which may differ from the info the
  // caller sees in channels, order and depth.
  L.channels = native->channels, L.bits = native->bits, L.bgr = native->bgr, L.cmyk = native->cmyk;
  // WIC's CMYK is ink amounts: Adobe's inverted files come un-inverted.
  L.inverted = false;
  // Indices are looked up in the parser's palette, with its alpha values if there is a tRNS chunk.
  // For other colour types indexed stays false and the indices are treated as samples.
  if (native->indexed && hd.colourType == 3) {
    L.indexed = true;
    picSetPalette(&L, hd.palette, hd.paletteCount, hd.alpha, hd.trns ? hd.alphaCount : 0);
  }
  // Grey with a tRNS level comes as indices into a grey palette: the
  // indices are the stored levels, which the key then applies to.
  // A tRNS colour WIC left alone (it turns some into an alpha channel itself).
  if (d->info.format == PIC_FORMAT_PNG && hd.trns && (hd.colourType == 0 || hd.colourType == 2) &&
      (L.channels == 1 || L.channels == 3)) {
    L.key = true;
    memcpy(L.keyValue, hd.trnsKey, sizeof L.keyValue);
  }
  // Samples WIC scaled to 8 bits are not the stored ones.
  if (d->info.maxval == 65535 && L.bits != 16)
    return picFail(error, "%s: the system decoder does not give 16-bit samples", what);
  // Rounds up to whole bytes: 10 pixels of 1-bit grey need (10 + 7) / 8 = 2 bytes, 10 of 24-bit
  // RGB need 30. The product is taken in 64 bits so that a wide picture does not overflow it.
  d->rowBytes = UINT((uint64_t(w) * L.channels * L.bits + 7) / 8);
  d->row = static_cast<uint8_t*>(malloc(d->rowBytes));
  if (!d->row) return picFail(error, "%s: out of memory", what);
  return true;
}

}  // namespace

// Takes over start, which must come from malloc since it is grown with realloc, and frees it on
// failure as well. The caller's info is written only on success.
PicPlatformDecoder* picPlatformOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                                    const PicLimits& lim, PicInfo* info, PicError* error) {
  PicPlatformDecoder* d = static_cast<PicPlatformDecoder*>(calloc(1, sizeof(PicPlatformDecoder)));
  if (!d) return free(start), picFail(error, "out of memory"), nullptr;
  d->data = start, d->size = length;
  d->info.format = picDetect(start, length);
  // A size past the limits is told before any damage further on.
  PicError damage;
  bool ok = readAll(d, read, user, ended, lim, error);
  // The parser's complaint is held in damage. If it got as far as a width and height, describe
  // runs first and its refusal wins; otherwise the complaint is reported just after.
  bool parsed = ok && picParseHeader(d->data, d->size, &d->header, &damage);
  if (ok && d->header.width && d->header.height) ok = describe(d, lim, error);
  if (ok && !parsed) ok = picFail(error, "%s", damage.message);
  ok = ok && startWic(d, error);
  if (!ok) return picPlatformClose(d), nullptr;
  *info = d->info;
  return d;
}

// Gives the rows from top to bottom, one a call. The first decoding failure is final: its message
// is kept and repeated on later calls, without asking WIC again.
bool picPlatformReadRow(PicPlatformDecoder* d, uint16_t* out, PicError* error) {
  if (d->failed) return picFail(error, "%s", d->firstError.message);
  if (d->nextRow >= d->info.height)
    return picFail(error, "%s: all %u rows are read", picFormatName(d->info.format), d->info.height);
  // A rectangle one row high, so the stride and the buffer size passed to CopyPixels are both
  // rowBytes.
  WICRect rect = {0, INT(d->nextRow), INT(d->info.width), 1};
  HRESULT hr = d->source->CopyPixels(&rect, d->rowBytes, d->rowBytes, d->row);
  if (FAILED(hr)) {
    d->failed = true;
    dataFail(&d->firstError, picFormatName(d->info.format), hr);
    return picFail(error, "%s", d->firstError.message);
  }
  picConvertRow(d->layout, d->row, d->info.width, out, d->info.channels);
  d->nextRow++;
  return true;
}

// Also ends a half-finished open, where the pointers not reached are still null. The order
// matters: COM objects go before COM is stopped, and the file's bytes go after the stream that
// reads them. source is an alias and is not released.
void picPlatformClose(PicPlatformDecoder* d) {
  if (!d) return;
  release(d->converter);
  release(d->frame);
  release(d->decoder);
  release(d->stream);
  release(d->factory);
  d->com.stop();
  free(d->row);
  free(d->data);
  free(d);
}

// ---- 1-bit PNG writer ----

namespace {

// The caller's write callback as the forward-only stream WIC's encoder writes to.
class WriteStream final : public IStream {
 public:
  WriteStream(PicWriteFn write, void* user) : write_(write), user_(user) {}
  virtual ~WriteStream() = default;
  bool failed() const { return failed_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream)) {
      *out = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the writer record: the count only needs to be kept.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // Does not delete at zero, unlike usual COM objects: freeWriter deletes the stream, and deleting
  // here too would free it twice.
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void* buf, ULONG n, ULONG* written) override {
    if (written) *written = 0;
    // A failed callback is not called again, even if the encoder goes on writing. The flag also
    // lets writerFail report a write error in place of the code WIC passes back.
    if (failed_ || !write_(user_, buf, n)) {
      failed_ = true;
      return STG_E_WRITEFAULT;
    }
    position_ += n;
    if (written) *written = n;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // Telling the position is all a forward-only output can do.
    if (move.QuadPart != 0 || origin != STREAM_SEEK_CUR) return STG_E_INVALIDFUNCTION;
    // Since nothing can be rewound, the position is the number of bytes the callback has accepted
    // so far.
    if (position) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  // Nothing is held back in this class: Write has already handed the bytes to the callback, so
  // there is nothing to flush.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    // Clearing the record leaves the name pointer null, so the caller has no string to free.
    memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  PicWriteFn write_;
  void* user_;
  ULONG refs_ = 1;
  ULONGLONG position_ = 0;
  bool failed_ = false;
};

}  // namespace

// Zeroed by calloc like the decoder's record. The stream is a C++ object made with new, so it is
// deleted, while row and the record itself go to free.
struct PicPngWriter {
  WriteStream* stream;
  Com com;
  IWICImagingFactory* factory;
  IWICBitmapEncoder* encoder;
  IWICBitmapFrameEncode* frame;
  bool failed;
  uint32_t width, height, rows;
  UINT rowBytes;
  uint8_t* row;
  PicError firstError;
};

namespace {

// Marks the writer as failed and keeps the message for later calls. The stream's own failure takes
// precedence, as the HRESULT of the step would hide that the output could not be written.
bool writerFail(PicPngWriter* w, const char* step, HRESULT hr, PicError* error) {
  w->failed = true;
  if (w->stream && w->stream->failed()) picFail(&w->firstError, "PNG: write error");
  else hrFail(&w->firstError, "PNG", step, hr);
  return picFail(error, "%s", w->firstError.message);
}

// The encoder and frame may still hold the stream, so they are released before it is deleted; COM
// is stopped after its objects are gone.
void freeWriter(PicPngWriter* w) {
  release(w->frame);
  release(w->encoder);
  release(w->factory);
  w->com.stop();
  delete w->stream;
  free(w->row);
  free(w);
}

}  // namespace

PicPngWriter* picPngWriterOpen(uint32_t width, uint32_t height, PicWriteFn write, void* user, PicError* error) {
  picClear(error);
  // PNG stores sizes in 31 bits and does not allow zero. The bound also keeps width + 7 below from
  // wrapping around.
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
    return picFail(error, "PNG: cannot write a %u x %u picture", width, height), nullptr;
  PicPngWriter* w = static_cast<PicPngWriter*>(calloc(1, sizeof(PicPngWriter)));
  if (!w) return picFail(error, "PNG: out of memory"), nullptr;
  w->width = width, w->height = height;
  // One bit a pixel, rounded up: a width of 10 gives 17 / 8 = 2 bytes.
  w->rowBytes = (width + 7) / 8;
  w->row = static_cast<uint8_t*>(malloc(w->rowBytes));
  w->stream = new (std::nothrow) WriteStream(write, user);
  if (!w->row || !w->stream) return picFail(error, "PNG: out of memory"), freeWriter(w), nullptr;
  w->com.start();
  HRESULT hr = createFactory(&w->factory);
  // The comma order counts: writerFail copies the message into the caller's error before
  // freeWriter destroys the record holding it.
  if (FAILED(hr)) return writerFail(w, "no imaging component", hr, error), freeWriter(w), nullptr;
  IPropertyBag2* options = nullptr;
  hr = w->factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &w->encoder);
  if (SUCCEEDED(hr)) hr = w->encoder->Initialize(w->stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = w->encoder->CreateNewFrame(&w->frame, &options);
  if (SUCCEEDED(hr)) hr = w->frame->Initialize(options);
  // Released whether or not Initialize succeeded; it stays null if no frame was created.
  if (options) options->Release();
  if (SUCCEEDED(hr)) hr = w->frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormatBlackWhite;
  // The format goes in and out: the encoder replaces it with the nearest one it supports and still
  // reports success, so it is compared again below.
  if (SUCCEEDED(hr)) hr = w->frame->SetPixelFormat(&format);
  if (FAILED(hr)) return writerFail(w, "encoder", hr, error), freeWriter(w), nullptr;
  if (!IsEqualGUID(format, GUID_WICPixelFormatBlackWhite))
    return picFail(error, "PNG: the system encoder does not write 1-bit grey"), freeWriter(w), nullptr;
  return w;
}

bool picPngWriterRow(PicPngWriter* w, const uint8_t* bits, PicError* error) {
  if (w->failed) return picFail(error, "%s", w->firstError.message);
  if (w->rows >= w->height) return picFail(error, "PNG: all %u rows are written", w->height);
  // Works on a copy, because the padding is cleared next and the caller's bits are const. bits
  // must hold rowBytes bytes.
  memcpy(w->row, bits, w->rowBytes);
  // Clears the unused low bits of the last byte, as the leftmost pixel is the highest bit. For a
  // width of 10, 0xff00 >> 2 is 0x3fc0, cut to 0xc0, which keeps two pixels.
  if (w->width % 8) w->row[w->rowBytes - 1] &= uint8_t(0xff00u >> (w->width % 8));
  HRESULT hr = w->frame->WritePixels(1, w->rowBytes, w->rowBytes, w->row);
  if (FAILED(hr)) return writerFail(w, "rows", hr, error);
  w->rows++;
  return true;
}

// Frees the writer whatever the result, so w must not be used afterwards. Success needs the full
// number of rows and both commits; a null writer counts as closed.
bool picPngWriterClose(PicPngWriter* w, PicError* error) {
  if (!w) return true;
  bool ok = true;
  if (w->failed) {
    ok = picFail(error, "%s", w->firstError.message);
  } else if (w->rows < w->height) {
    ok = picFail(error, "PNG: only %u of %u rows were written", w->rows, w->height);
  } else {
    // The frame is committed before the encoder that contains it, as WIC requires. A callback
    // failure while the last bytes are written shows up here.
    HRESULT hr = w->frame->Commit();
    if (SUCCEEDED(hr)) hr = w->encoder->Commit();
    if (FAILED(hr)) ok = writerFail(w, "finishing", hr, error);
  }
  freeWriter(w);
  return ok;
}
