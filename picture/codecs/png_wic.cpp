// PNG on Windows: decoding through the system's imaging component
// (wic.cpp), and the 1-bit writer through its encoder.
#include <cstdlib>
#include <cstring>
#include <new>

#include "pic_wic.h"

// Decoding is handed whole to the shared WIC decoder; the rest of the code writes 1-bit grey PNGs.
// picPngWriterOpen sets up a factory, an encoder and one frame over a WriteStream, which passes
// the encoder's bytes to the caller's callback. picPngWriterRow then gives the frame one row per
// call, top to bottom, and picPngWriterClose commits the picture and frees the record. The first
// encoder or write failure stays in the record, and later calls report it again, so a writer that
// opened must still be closed after a failed row.
void* picPngOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                 PicInfo* info, PicError* error) {
  return picWicOpen(PIC_FORMAT_PNG, read, user, start, length, ended, limits, info, error);
}

bool picPngReadRow(void* decoder, uint16_t* row, PicError* error) { return picWicReadRow(decoder, row, error); }

void picPngClose(void* decoder) { picWicClose(decoder); }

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
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // A write counts whole or not at all, since the callback only answers yes or no. After one
  // refusal the callback is not called again, so nothing can follow a gap in the output.
  HRESULT STDMETHODCALLTYPE Write(const void* buf, ULONG n, ULONG* written) override {
    if (written) *written = 0;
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
    if (position) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  // Nothing is held back here: Write has already passed the bytes on.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    // Zeroing also leaves the name pointer null, so a caller that frees the name finds none.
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
  // Never reset; writerFail reads it to tell a refused write from an encoder error.
  bool failed_ = false;
};

}  // namespace

// Comes zeroed from calloc, so freeWriter can run at whatever step opening stopped.
struct PicPngWriter {
  WriteStream* stream;
  PicCom com;
  IWICImagingFactory* factory;
  IWICBitmapEncoder* encoder;
  IWICBitmapFrameEncode* frame;
  bool failed;
  uint32_t width;
  uint32_t height;
  uint32_t rows;
  UINT rowBytes;
  uint8_t* row;
  PicError firstError;
};

namespace {

// The stream's flag is asked before hr, because a refused callback reaches here only as some
// failed encoder call.
bool writerFail(PicPngWriter* writer, const char* step, HRESULT hr, PicError* error) {
  writer->failed = true;
  if (writer->stream && writer->stream->failed()) {
    picFail(&writer->firstError, PIC_ERR_WRITE, "PNG: write error");
  } else {
    picWicFail(&writer->firstError, "PNG", step, hr);
  }
  return picFailAgain(error, writer->firstError);
}

// The order matters: COM objects go before COM is stopped on this thread, and the stream goes
// after the encoder, which holds a pointer to it.
void freeWriter(PicPngWriter* writer) {
  picWicRelease(writer->frame);
  picWicRelease(writer->encoder);
  picWicRelease(writer->factory);
  picComStop(&writer->com);
  delete writer->stream;
  free(writer->row);
  free(writer);
}

// Frees writer and fails: one way out of picPngWriterOpen.
PicPngWriter* abandon(PicPngWriter* writer) {
  freeWriter(writer);
  return nullptr;
}

}  // namespace

PicPngWriter* picPngWriterOpen(uint32_t width, uint32_t height, PicWriteFn write, void* user, PicError* error) {
  picClear(error);
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) {
    picFail(error, PIC_ERR_BAD_SIZE, "PNG: cannot write a %u x %u picture", width, height);
    return nullptr;
  }
  PicPngWriter* writer = static_cast<PicPngWriter*>(calloc(1, sizeof(PicPngWriter)));
  if (!writer) {
    picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory");
    return nullptr;
  }
  writer->width = width;
  writer->height = height;
  // Whole bytes per row: width 10 gives 17 / 8 = 2. The width limit above keeps the sum from
  // overflowing 32 bits.
  writer->rowBytes = (width + 7) / 8;
  writer->row = static_cast<uint8_t*>(malloc(writer->rowBytes));
  writer->stream = new (std::nothrow) WriteStream(write, user);
  if (!writer->row || !writer->stream) {
    picFail(error, PIC_ERR_NO_MEMORY, "PNG: out of memory");
    return abandon(writer);
  }
  picComStart(&writer->com);
  HRESULT hr = picWicCreateFactory(&writer->factory);
  if (FAILED(hr)) {
    writerFail(writer, "no imaging component", hr, error);
    return abandon(writer);
  }
  IPropertyBag2* options = nullptr;
  // Each step runs only if the one before succeeded, so the hr tested at the end is that of the
  // first failure.
  hr = writer->factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &writer->encoder);
  if (SUCCEEDED(hr)) {
    hr = writer->encoder->Initialize(writer->stream, WICBitmapEncoderNoCache);
  }
  if (SUCCEEDED(hr)) {
    hr = writer->encoder->CreateNewFrame(&writer->frame, &options);
  }
  if (SUCCEEDED(hr)) {
    hr = writer->frame->Initialize(options);
  }
  // Released whether or not the frame accepted it, as CreateNewFrame hands over a reference.
  if (options) {
    options->Release();
  }
  if (SUCCEEDED(hr)) {
    hr = writer->frame->SetSize(width, height);
  }
  WICPixelFormatGUID format = GUID_WICPixelFormatBlackWhite;
  if (SUCCEEDED(hr)) {
    // SetPixelFormat may succeed yet replace format with the nearest one the encoder supports,
    // hence the comparison below.
    hr = writer->frame->SetPixelFormat(&format);
  }
  if (FAILED(hr)) {
    writerFail(writer, "encoder", hr, error);
    return abandon(writer);
  }
  if (!IsEqualGUID(format, GUID_WICPixelFormatBlackWhite)) {
    picFail(error, PIC_ERR_UNSUPPORTED, "PNG: the system encoder does not write 1-bit grey");
    return abandon(writer);
  }
  return writer;
}

bool picPngWriterRow(PicPngWriter* writer, const uint8_t* bits, PicError* error) {
  if (writer->failed) {
    return picFailAgain(error, writer->firstError);
  }
  // A row too many does not mark the writer failed, so closing can still finish the picture.
  if (writer->rows >= writer->height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "PNG: all %u rows are written", writer->height);
  }
  memcpy(writer->row, bits, writer->rowBytes);
  // Clears the unused low bits of the last byte: for width 10, 0xff00 >> 2 is 0x3fc0, whose low
  // byte 0xc0 keeps two pixels. A multiple of 8 must skip this, as its mask would be 0 and wipe
  // eight real pixels.
  if (writer->width % 8) {
    writer->row[writer->rowBytes - 1] &= uint8_t(0xff00u >> (writer->width % 8));
  }
  HRESULT hr = writer->frame->WritePixels(1, writer->rowBytes, writer->rowBytes, writer->row);
  if (FAILED(hr)) {
    return writerFail(writer, "rows", hr, error);
  }
  writer->rows++;
  return true;
}

// Commits only when every row was written, the frame before the encoder as WIC requires. The
// writer is freed on every path, so it must not be used again even when this returns false.
bool picPngWriterClose(PicPngWriter* writer, PicError* error) {
  if (!writer) {
    return true;
  }
  bool ok = true;
  if (writer->failed) {
    ok = picFailAgain(error, writer->firstError);
  } else if (writer->rows < writer->height) {
    ok = picFail(error, PIC_ERR_ROWS_MISSING, "PNG: only %u of %u rows were written", writer->rows, writer->height);
  } else {
    HRESULT hr = writer->frame->Commit();
    if (SUCCEEDED(hr)) {
      hr = writer->encoder->Commit();
    }
    if (FAILED(hr)) {
      ok = writerFail(writer, "finishing", hr, error);
    }
  }
  freeWriter(writer);
  return ok;
}
