#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"

PicFormat picDetect(const void* head, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(head);
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n >= 8 && memcmp(b, png, 8) == 0) return PIC_FORMAT_PNG;
  if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return PIC_FORMAT_JPEG;
  // P1..P7 then white space, as every netpbm header has it.
  if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' &&
      (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#'))
    return PIC_FORMAT_NETPBM;
  return PIC_FORMAT_UNKNOWN;
}

const char* picFormatName(PicFormat format) {
  switch (format) {
    case PIC_FORMAT_PNG: return "PNG";
    case PIC_FORMAT_JPEG: return "JPEG";
    case PIC_FORMAT_NETPBM: return "netpbm";
    default: return "unknown";
  }
}

PicLimits picDefaultLimits() { return PicLimits{PIC_DEFAULT_MAX_PIXELS, PIC_DEFAULT_MAX_BUFFER_BYTES}; }

bool picFail(PicError* error, const char* format, ...) {
  if (error) {
    va_list args;
    va_start(args, format);
    vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
  }
  return false;
}

void picClear(PicError* error) {
  if (error) error->message[0] = 0;
}

bool picCheckPixels(const PicLimits& limits, uint32_t width, uint32_t height, const char* what, PicError* error) {
  if (width == 0 || height == 0) return picFail(error, "%s: empty picture (%u x %u)", what, width, height);
  uint64_t pixels = uint64_t(width) * height;
  if (pixels > limits.maxPixels)
    return picFail(error, "%s: picture too large: %u x %u is more than %llu pixels", what, width, height,
                   static_cast<unsigned long long>(limits.maxPixels));
  return true;
}

bool picCheckBuffer(const PicLimits& limits, uint64_t bytes, const char* what, PicError* error) {
  if (bytes > limits.maxBufferBytes || bytes != size_t(bytes))
    return picFail(error, "%s: picture too large to decode: it needs %llu MiB held at once, the limit is %llu MiB",
                   what, static_cast<unsigned long long>((bytes + (1u << 20) - 1) >> 20),
                   static_cast<unsigned long long>(limits.maxBufferBytes >> 20));
  return true;
}

void picSetPalette(PicRowLayout* layout, const uint8_t (*rgb)[3], unsigned count, const uint8_t* alpha,
                   unsigned alphaCount) {
  for (unsigned i = 0; i < 256; i++) {
    uint8_t* e = layout->palette[i];
    if (i < count) {
      e[0] = rgb[i][0], e[1] = rgb[i][1], e[2] = rgb[i][2];
    } else {
      e[0] = e[1] = e[2] = 0;
    }
    e[3] = i < alphaCount ? alpha[i] : 255;
  }
}

bool picPngIsSrgb(bool srgbChunk, bool iccProfile, uint32_t gamma) {
  if (srgbChunk) return true;
  if (iccProfile) return false;
  // 45455 is 1/2.2, which sRGB approximates.
  return gamma == 0 || (gamma >= 45000 && gamma <= 46000);
}

unsigned picPngChannels(unsigned colourType, bool trns) {
  switch (colourType) {
    case 0: return trns ? 2 : 1;
    case 2: return trns ? 4 : 3;
    case 3: return trns ? 4 : 3;
    case 4: return 2;
    default: return 4;
  }
}

namespace {

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Widening and scaling in one pass for the layouts that need no more.
void convertSame8(const uint8_t* in, size_t n, uint16_t* out) {
  for (size_t i = 0; i < n; i++) out[i] = in[i];
}

}  // namespace

void picConvertRow(const PicRowLayout& L, const uint8_t* in, uint32_t width, uint16_t* out, unsigned outChannels) {
  if (!L.indexed && !L.cmyk && !L.key && !L.bgr && L.channels == outChannels) {
    size_t n = size_t(width) * outChannels;
    if (L.bits == 8) return convertSame8(in, n, out);
    if (L.bits == 16) {
      memcpy(out, in, n * 2);
      return;
    }
  }
  const unsigned maxIn = L.bits == 16 ? 65535 : (1u << L.bits) - 1;
  const unsigned maxOut = L.bits == 16 ? 65535 : 255;
  const unsigned scale = L.indexed || L.bits >= 8 ? 1 : 255 / maxIn;
  for (uint32_t x = 0; x < width; x++) {
    unsigned s[4] = {0, 0, 0, 0};
    unsigned count = L.channels;
    if (L.bits < 8) {
      unsigned perByte = 8 / L.bits;
      unsigned shift = 8 - L.bits * (x % perByte + 1);
      s[0] = (in[x / perByte] >> shift) & maxIn;
    } else {
      for (unsigned c = 0; c < L.channels; c++)
        s[c] = L.bits == 16 ? load16(in + (size_t(x) * L.channels + c) * 2) : in[size_t(x) * L.channels + c];
    }
    if (L.indexed) {
      const uint8_t* e = L.palette[s[0]];
      s[0] = e[0], s[1] = e[1], s[2] = e[2], s[3] = e[3];
      count = 4;
    } else if (L.cmyk) {
      // No profile: each ink takes its share of the light, black of all.
      if (L.inverted)
        for (unsigned c = 0; c < 4; c++) s[c] = 255 - s[c];
      unsigned k = 255 - s[3];
      for (unsigned c = 0; c < 3; c++) s[c] = ((255 - s[c]) * k + 127) / 255;
      count = 3;
    } else {
      if (L.key) {
        bool match = count == 1 ? s[0] == L.keyValue[0]
                                : s[0] == L.keyValue[0] && s[1] == L.keyValue[1] && s[2] == L.keyValue[2];
        s[count++] = match ? 0 : maxOut;
      }
      if (scale != 1) s[0] *= scale;
      if (L.bgr) {
        unsigned t = s[0];
        s[0] = s[2], s[2] = t;
      }
    }
    bool alpha = count == 2 || count == 4;
    unsigned a = alpha ? s[count - 1] : maxOut;
    uint16_t* o = out + size_t(x) * outChannels;
    if (outChannels <= 2) {
      o[0] = static_cast<uint16_t>(s[0]);  // grey delivered as RGB(A) has R = G = B
      if (outChannels == 2) o[1] = static_cast<uint16_t>(a);
    } else {
      bool grey = count <= 2;
      o[0] = static_cast<uint16_t>(s[0]);
      o[1] = static_cast<uint16_t>(grey ? s[0] : s[1]);
      o[2] = static_cast<uint16_t>(grey ? s[0] : s[2]);
      if (outChannels == 4) o[3] = static_cast<uint16_t>(a);
    }
  }
}

namespace {

uint32_t crcTable[256];

uint32_t crc32(const uint8_t* p, size_t n) {
  if (!crcTable[1]) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      crcTable[i] = c;
    }
  }
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; i++) c = crcTable[(c ^ p[i]) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3]; }
inline unsigned be16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

bool parsePng(const uint8_t* d, size_t size, PicHeader* h, PicError* error) {
  size_t pos = 8;
  bool sawIhdr = false, sawIdat = false;
  for (;;) {
    if (size - pos < 12) return picFail(error, "PNG: truncated (the file ends before its end chunk)");
    uint32_t length = be32(d + pos);
    char type[5] = {char(d[pos + 4]), char(d[pos + 5]), char(d[pos + 6]), char(d[pos + 7]), 0};
    if (length > 0x7fffffffu) return picFail(error, "PNG: invalid chunk length in %s", type);
    if (size - pos - 12 < length) return picFail(error, "PNG: truncated (in chunk %s)", type);
    const uint8_t* body = d + pos + 8;
    if (crc32(d + pos + 4, length + 4) != be32(body + length))
      return picFail(error, "PNG: bad CRC in chunk %s", type);
    if (!sawIhdr && strcmp(type, "IHDR") != 0) return picFail(error, "PNG: the first chunk is not IHDR");
    if (!strcmp(type, "IHDR")) {
      if (length != 13) return picFail(error, "PNG: invalid IHDR");
      h->width = be32(body), h->height = be32(body + 4);
      h->bitDepth = body[8], h->colourType = body[9], h->interlaced = body[12] == 1;
      bool ok;
      switch (h->colourType) {
        case 0: ok = h->bitDepth == 1 || h->bitDepth == 2 || h->bitDepth == 4 || h->bitDepth == 8 || h->bitDepth == 16; break;
        case 3: ok = h->bitDepth == 1 || h->bitDepth == 2 || h->bitDepth == 4 || h->bitDepth == 8; break;
        case 2: case 4: case 6: ok = h->bitDepth == 8 || h->bitDepth == 16; break;
        default: ok = false;
      }
      if (!ok || body[10] || body[11] || body[12] > 1 || h->width > 0x7fffffffu || h->height > 0x7fffffffu)
        return picFail(error, "PNG: invalid IHDR (colour type %u, bit depth %u)", h->colourType, h->bitDepth);
      sawIhdr = true;
    } else if (!strcmp(type, "PLTE") && !sawIdat) {
      if (length % 3 || length == 0 || length / 3 > 256) return picFail(error, "PNG: invalid palette");
      h->paletteCount = length / 3;
      memcpy(h->palette, body, length);
    } else if (!strcmp(type, "tRNS") && !sawIdat) {
      h->trns = true;
      if (h->colourType == 3) {
        h->alphaCount = length > 256 ? 256 : length;
        memcpy(h->alpha, body, h->alphaCount);
      } else if (h->colourType == 0 && length >= 2) {
        h->trnsKey[0] = be16(body);
      } else if (h->colourType == 2 && length >= 6) {
        h->trnsKey[0] = be16(body), h->trnsKey[1] = be16(body + 2), h->trnsKey[2] = be16(body + 4);
      } else {
        h->trns = false;
      }
    } else if (!strcmp(type, "sRGB")) {
      h->srgbChunk = true;
    } else if (!strcmp(type, "iCCP")) {
      h->iccp = true;
    } else if (!strcmp(type, "gAMA") && length == 4) {
      h->gamma = be32(body);
    } else if (!strcmp(type, "IDAT")) {
      if (h->colourType == 3 && !h->paletteCount) return picFail(error, "PNG: palette picture without a palette");
      sawIdat = true;
    } else if (!strcmp(type, "IEND")) {
      if (!sawIdat) return picFail(error, "PNG: no image data");
      return true;
    }
    pos += 12 + size_t(length);
  }
}

bool parseJpeg(const uint8_t* d, size_t size, PicHeader* h, PicError* error) {
  size_t pos = 2;
  bool sawFrame = false;
  for (;;) {
    while (pos < size && d[pos] != 0xff) pos++;  // tolerate stray bytes, as libjpeg does
    while (pos < size && d[pos] == 0xff) pos++;
    if (pos + 3 > size) return picFail(error, "JPEG: truncated (in the header)");
    unsigned marker = d[pos];
    size_t length = be16(d + pos + 1);
    if (length < 2 || pos + 1 + length > size) return picFail(error, "JPEG: truncated (in marker 0x%02X)", marker);
    const uint8_t* body = d + pos + 3;
    size_t n = length - 2;
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      if (n < 6) return picFail(error, "JPEG: invalid frame header");
      h->height = be16(body + 1), h->width = be16(body + 3), h->components = body[5];
      h->progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
      if (marker != 0xc0 && marker != 0xc1 && marker != 0xc2)
        return picFail(error, "JPEG: unsupported coding (marker 0x%02X: lossless or arithmetic)", marker);
      sawFrame = true;
    } else if (marker == 0xee && n >= 12 && !memcmp(body, "Adobe", 5)) {
      h->adobe = true;
    } else if (marker == 0xe2 && n >= 12 && !memcmp(body, "ICC_PROFILE", 12)) {
      h->jpegIcc = true;
    } else if (marker == 0xda) {
      if (!sawFrame) return picFail(error, "JPEG: scan before the frame header");
      // Entropy-coded data holds no FF D9: one after the first scan means
      // the data ran to its end.
      for (size_t i = pos + 1 + length; i + 1 < size; i++)
        if (d[i] == 0xff && d[i + 1] == 0xd9) return true;
      return picFail(error, "JPEG: truncated (the file ends inside the image data)");
    } else if (marker == 0xd9) {
      return picFail(error, "JPEG: no image data");
    }
    pos += 1 + length;
  }
}

}  // namespace

bool picParseHeader(const uint8_t* data, size_t size, PicHeader* header, PicError* error) {
  memset(header, 0, sizeof *header);
  header->format = picDetect(data, size);
  if (header->format == PIC_FORMAT_PNG) return parsePng(data, size, header, error);
  if (header->format == PIC_FORMAT_JPEG) return parseJpeg(data, size, header, error);
  return picFail(error, "not a PNG or JPEG picture");
}

bool picStartInput(PicReadFn read, void* user, const void* prefix, size_t prefixLength, uint8_t** start,
                   size_t* length, bool* ended, PicError* error) {
  size_t size = prefixLength > PIC_DETECT_BYTES ? prefixLength : PIC_DETECT_BYTES;
  uint8_t* buf = static_cast<uint8_t*>(malloc(size));
  if (!buf) return picFail(error, "out of memory");
  if (prefixLength) memcpy(buf, prefix, prefixLength);
  size_t have = prefixLength;
  *ended = false;
  while (have < PIC_DETECT_BYTES) {
    size_t got = read(user, buf + have, PIC_DETECT_BYTES - have);
    if (got == PIC_READ_FAILED) return free(buf), picFail(error, "read error");
    if (got == 0) {
      *ended = true;
      break;
    }
    have += got;
  }
  if (picDetect(buf, have) == PIC_FORMAT_UNKNOWN) {
    free(buf);
    if (have == 0) return picFail(error, "empty input: not a picture");
    return picFail(error, "not a PNG, JPEG or netpbm picture");
  }
  *start = buf, *length = have;
  return true;
}

// One of the two decoders, picked by the first bytes.
struct PicDecoder {
  PicNetpbmDecoder* netpbm;
  PicPlatformDecoder* platform;
};

PicDecoder* picDecoderOpen(PicReadFn read, void* user, const void* prefix, size_t prefixLength,
                           const PicLimits* limits, PicInfo* info, PicError* error) {
  picClear(error);
  PicLimits lim = limits ? *limits : picDefaultLimits();
  uint8_t* start;
  size_t length;
  bool ended;
  if (!picStartInput(read, user, prefix, prefixLength, &start, &length, &ended, error)) return nullptr;
  PicDecoder* d = static_cast<PicDecoder*>(calloc(1, sizeof(PicDecoder)));
  if (!d) return free(start), picFail(error, "out of memory"), nullptr;
  if (picDetect(start, length) == PIC_FORMAT_NETPBM)
    d->netpbm = picNetpbmOpen(read, user, start, length, ended, lim, info, error);
  else
    d->platform = picPlatformOpen(read, user, start, length, ended, lim, info, error);
  if (!d->netpbm && !d->platform) return free(d), nullptr;
  return d;
}

bool picDecoderReadRow(PicDecoder* d, uint16_t* row, PicError* error) {
  return d->netpbm ? picNetpbmReadRow(d->netpbm, row, error) : picPlatformReadRow(d->platform, row, error);
}

void picDecoderClose(PicDecoder* d) {
  if (!d) return;
  picNetpbmClose(d->netpbm);
  picPlatformClose(d->platform);
  free(d);
}
