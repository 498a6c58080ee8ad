// WebP, lossy, lossless and with alpha, through libwebp (linked in from its
// static archive on both platforms). libwebp decodes a frame whole: the
// file, whose RIFF header gives its length, and the decoded frame are held
// within PicLimits.maxBufferBytes, and the rows are given from the frame.
// An animated WebP is refused: its frames are composed over each other, and
// the first alone may be a fragment of the picture.
#include <cstdlib>
#include <cstring>

#include <webp/decode.h>

#include "pic_internal.h"

namespace {

bool detect(const uint8_t* head, size_t n) {
  return n >= 12 && !memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WEBP", 4);
}

// The RIFF header's length of what follows it, and the header itself.
uint64_t fileBytes(const uint8_t* head) { return uint64_t(picLittle32(head + 4)) + 8; }

int64_t promise(const uint8_t* bytes, size_t count) {
  (void)count;
  const uint64_t bytesOfFile = fileBytes(bytes);
  return bytesOfFile < uint64_t(kPicMostCompressedStream) ? int64_t(bytesOfFile) : kPicMostCompressedStream;
}

struct WebpDecoder {
  PicInfo info;
  PicRowLayout layout;
  uint8_t* pixels;  // the frame, RGB or RGBA rows
  size_t rowBytes;
  uint32_t nextRow;
};

bool libraryFail(VP8StatusCode status, PicError* error) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return picFail(error, PIC_ERR_NO_MEMORY, "WebP: out of memory");
    case VP8_STATUS_NOT_ENOUGH_DATA: return picFail(error, PIC_ERR_TRUNCATED, "WebP: truncated (the file ends early)");
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return picFail(error, PIC_ERR_UNSUPPORTED, "WebP: unsupported (a feature libwebp does not decode)");
    case VP8_STATUS_INVALID_PARAM: return picFail(error, PIC_ERR_BAD_HEADER, "WebP: bad header");
    default: return picFail(error, PIC_ERR_DAMAGED, "WebP: damaged image data (libwebp: bitstream error)");
  }
}

// Reads the whole file after start, bounded by the limits; *file is the
// caller's to free, null on failure.
bool readFile(PicInput* input, const uint8_t* start, size_t length, const PicLimits& limits, uint8_t** file,
              size_t* size, PicError* error) {
  *file = nullptr;
  const uint64_t want = fileBytes(start);
  if (!picCheckBuffer(limits, want, "WebP", error)) {
    return false;
  }
  *size = size_t(want);
  *file = static_cast<uint8_t*>(malloc(*size));
  if (*file == nullptr) {
    return picFail(error, PIC_ERR_NO_MEMORY, "WebP: out of memory");
  }
  const size_t first = length < *size ? length : *size;
  memcpy(*file, start, first);
  input->prefixLength = 0;
  if (picInputGet(input, *file + first, *size - first) != *size - first) {
    return input->failed ? picFail(error, PIC_ERR_READ, "read error")
                         : picFail(error, PIC_ERR_TRUNCATED, "WebP: truncated (the file ends early)");
  }
  return true;
}

bool decodeFrame(WebpDecoder* decoder, const uint8_t* file, size_t size, const PicLimits& limits, PicError* error) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    return picFail(error, PIC_ERR_NO_LIBRARY, "WebP: libwebp's interface is not the one built against");
  }
  const VP8StatusCode status = WebPGetFeatures(file, size, &config.input);
  if (status != VP8_STATUS_OK) {
    return libraryFail(status, error);
  }
  if (config.input.has_animation) {
    return picFail(error, PIC_ERR_UNSUPPORTED,
                   "WebP: unsupported: an animated picture (fromimage reads still WebP pictures only)");
  }
  PicInfo& info = decoder->info;
  if (!picCheckPixels(limits, uint32_t(config.input.width), uint32_t(config.input.height), "WebP", error)) {
    return false;
  }
  info.width = uint32_t(config.input.width);
  info.height = uint32_t(config.input.height);
  info.channels = config.input.has_alpha ? 4 : 3;
  info.maxval = 255;
  decoder->rowBytes = size_t(info.width) * info.channels;
  const uint64_t frameBytes = uint64_t(decoder->rowBytes) * info.height;
  info.bufferBytes = frameBytes + size;
  if (!picCheckBuffer(limits, info.bufferBytes, "WebP", error)) {
    return false;
  }
  decoder->pixels = static_cast<uint8_t*>(malloc(size_t(frameBytes)));
  if (decoder->pixels == nullptr) {
    return picFail(error, PIC_ERR_NO_MEMORY, "WebP: out of memory");
  }
  // Straight alpha, as every codec gives it.
  config.output.colorspace = config.input.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = decoder->pixels;
  config.output.u.RGBA.stride = int(decoder->rowBytes);
  config.output.u.RGBA.size = size_t(frameBytes);
  const VP8StatusCode decoded = WebPDecode(file, size, &config);
  WebPFreeDecBuffer(&config.output);
  return decoded == VP8_STATUS_OK || libraryFail(decoded, error);
}

void picWebpClose(void* state) {
  WebpDecoder* decoder = static_cast<WebpDecoder*>(state);
  if (decoder) {
    free(decoder->pixels);
    free(decoder);
  }
}

// Takes start and frees it; returns the decoder, or null with the cause in
// *error and nothing left to free.
void* picWebpOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                  PicInfo* info, PicError* error) {
  WebpDecoder* decoder = static_cast<WebpDecoder*>(calloc(1, sizeof(WebpDecoder)));
  PicInput input{read, user, start, length, ended, false};
  uint8_t* file = nullptr;
  size_t size = 0;
  const bool opened = decoder != nullptr && readFile(&input, start, length, limits, &file, &size, error) &&
                      decodeFrame(decoder, file, size, limits, error);
  if (decoder == nullptr) {
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
  }
  free(file);
  free(start);
  if (!opened) {
    picWebpClose(decoder);
    return nullptr;
  }
  decoder->info.format = PIC_FORMAT_WEBP;
  decoder->layout.channels = decoder->info.channels;
  decoder->layout.bits = 8;
  *info = decoder->info;
  return decoder;
}

bool picWebpReadRow(void* state, uint16_t* row, PicError* error) {
  WebpDecoder* decoder = static_cast<WebpDecoder*>(state);
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "WebP: all %u rows are read", decoder->info.height);
  }
  picConvertRow(decoder->layout, decoder->pixels + size_t(decoder->nextRow) * decoder->rowBytes, decoder->info.width,
                row, decoder->info.channels);
  decoder->nextRow++;
  return true;
}

// The frame is held whole: its rows start again from it.
bool picWebpRewind(void* state) {
  static_cast<WebpDecoder*>(state)->nextRow = 0;
  return true;
}

}  // namespace

const char* const kWebpEndings[] = {".webp", nullptr};

extern const PicCodec kPicWebpCodec = {PIC_FORMAT_WEBP, "WebP",         kWebpEndings, detect,       promise,
                                       picWebpOpen,     picWebpReadRow, picWebpClose, picWebpRewind};
