// Netpbm pictures without a library, the same on every platform: PBM (P1,
// P4), PGM (P2, P5), PPM (P3, P6) and PAM (P7), row by row through a fixed
// window on the caller's input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"

namespace {

enum : size_t { kWindow = 16384, kPamLine = 256, kTupleType = 64 };

enum RasterKind {
  PLAIN_BITS,  // P1: '0' and '1'
  PLAIN,       // P2, P3: decimal numbers
  RAW_BITS,    // P4: 8 pixels a byte, a row ends on a byte
  RAW,         // P5, P6, P7: 1 or 2 bytes a sample, big-endian
};

// How much the window asks of read: the header a byte at a time and a raw
// raster no further than its end, so that a raw image's stream is left at
// the next image.
enum ReadPhase { HEADER, PLAIN_RASTER, RAW_RASTER };

}  // namespace

struct PicNetpbmDecoder {
  PicInfo info;
  const char* name;  // PBM, PGM, PPM or PAM, for messages
  RasterKind kind;
  unsigned bytesPerSample;
  size_t rowBytes;  // raw rasters
  uint32_t nextRow;
  bool failed;
  PicError firstError;
  // The input: start (picStartInput's bytes) first, then read.
  PicReadFn read;
  void* user;
  uint8_t* start;
  size_t startLength;
  bool startServed;
  bool ended, readFailed;
  ReadPhase phase;
  uint64_t rawUnread;  // raster bytes read has still to give
  const uint8_t* data;
  size_t pos, end;
  uint8_t window[kWindow];
};

namespace {

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Makes the next bytes of the input the window's; false at its end or on a
// read error (readFailed says which).
bool refill(PicNetpbmDecoder* d) {
  if (!d->startServed) {
    d->startServed = true;
    if (d->startLength) {
      d->data = d->start, d->pos = 0, d->end = d->startLength;
      return true;
    }
  }
  if (d->ended || d->readFailed) return false;
  size_t want = kWindow;
  if (d->phase == HEADER) want = 1;
  else if (d->phase == RAW_RASTER && d->rawUnread < want) want = size_t(d->rawUnread);
  if (want == 0) return false;
  size_t got = d->read(d->user, d->window, want);
  if (got == PIC_READ_FAILED) return d->readFailed = true, false;
  if (got == 0) return d->ended = true, false;
  if (got > want) got = want;
  if (d->phase == RAW_RASTER) d->rawUnread -= got;
  d->data = d->window, d->pos = 0, d->end = got;
  return true;
}

// The next byte, or -1 at the end of the input or on a read error.
inline int nextByte(PicNetpbmDecoder* d) {
  if (d->pos == d->end && !refill(d)) return -1;
  return d->data[d->pos++];
}

// Where the input gave out: a read error or the end of the file.
bool endFail(PicNetpbmDecoder* d, const char* where, PicError* error) {
  if (d->readFailed) return picFail(error, "%s: read error", d->name);
  return picFail(error, "%s: truncated (the file ends %s)", d->name, where);
}

bool rowEndFail(PicNetpbmDecoder* d, PicError* error) {
  if (d->readFailed) return picFail(error, "%s: read error", d->name);
  return picFail(error, "%s: truncated (the file ends in row %u of %u)", d->name, d->nextRow + 1, d->info.height);
}

bool badByteFail(PicNetpbmDecoder* d, const char* where, int c, PicError* error) {
  if (c > ' ' && c < 127) return picFail(error, "%s: %s: unexpected '%c'", d->name, where, c);
  return picFail(error, "%s: %s: unexpected byte 0x%02X", d->name, where, unsigned(c));
}

// Skips to the end of a comment's line; false at the end of the input.
bool skipComment(PicNetpbmDecoder* d) {
  for (;;) {
    int c = nextByte(d);
    if (c == -1) return false;
    if (c == '\n' || c == '\r') return true;
  }
}

// The next byte past white space and comments, or -1.
int skipSpace(PicNetpbmDecoder* d) {
  for (;;) {
    int c = nextByte(d);
    if (c == '#') {
      if (!skipComment(d)) return -1;
    } else if (!isSpace(c)) {
      return c;
    }
  }
}

// A header number of P1 to P6. The one byte after it is taken too: white
// space (before a raw raster, the single one allowed) or a comment.
bool readHeaderNumber(PicNetpbmDecoder* d, const char* field, uint32_t* value, PicError* error) {
  int c = skipSpace(d);
  if (c == -1) return endFail(d, "in the header", error);
  char where[48];
  snprintf(where, sizeof where, "bad header (the %s)", field);
  if (!isDigit(c)) return badByteFail(d, where, c, error);
  uint64_t v = 0;
  for (; isDigit(c); c = nextByte(d)) {
    v = v * 10 + unsigned(c - '0');
    if (v > 0xffffffffu) return picFail(error, "%s: bad header: the %s is too large a number", d->name, field);
  }
  if (c == '#') skipComment(d);
  else if (c != -1 && !isSpace(c)) return badByteFail(d, where, c, error);
  // A read that failed inside the number would leave it cut short.
  if (d->readFailed) return picFail(error, "%s: read error", d->name);
  *value = uint32_t(v);
  return true;
}

bool parseUint(const char* text, uint32_t* value) {
  uint64_t v = 0;
  if (!isDigit(*text)) return false;
  for (; isDigit(*text); text++) {
    v = v * 10 + unsigned(*text - '0');
    if (v > 0xffffffffu) return false;
  }
  *value = uint32_t(v);
  return *text == 0;
}

// One header line of a PAM without its end, white space trimmed at both
// ends. False at the end of the input or for a line past the buffer.
bool readPamLine(PicNetpbmDecoder* d, char* line, PicError* error) {
  size_t n = 0;
  for (;;) {
    int c = nextByte(d);
    if (c == -1) return endFail(d, "in the header, before ENDHDR", error);
    if (c == '\n') break;
    if (n + 1 == kPamLine) return picFail(error, "PAM: bad header: a line longer than %u bytes", unsigned(kPamLine - 1));
    line[n++] = char(c);
  }
  while (n && isSpace(line[n - 1])) n--;
  line[n] = 0;
  size_t lead = 0;
  while (isSpace(line[lead])) lead++;
  memmove(line, line + lead, n - lead + 1);
  return true;
}

struct PamHeader {
  uint32_t width, height, depth, maxval;
  bool haveWidth, haveHeight, haveDepth, haveMaxval;
  char tupleType[kTupleType];
};

bool readPamHeader(PicNetpbmDecoder* d, PamHeader* h, PicError* error) {
  char line[kPamLine];
  // The first line: the magic and nothing else but a comment.
  if (!readPamLine(d, line, error)) return false;
  const char* after = line + 2;
  while (isSpace(*after)) after++;
  if (*after && *after != '#') return picFail(error, "PAM: bad header: '%s' after the magic", after);
  for (;;) {
    if (!readPamLine(d, line, error)) return false;
    if (!line[0] || line[0] == '#') continue;
    char* rest = line;
    while (*rest && !isSpace(*rest)) rest++;
    if (*rest) *rest++ = 0;
    while (isSpace(*rest)) rest++;
    if (!strcmp(line, "ENDHDR")) return true;
    if (!strcmp(line, "TUPLTYPE")) {
      // Several lines make one type, joined by a space; one too long for
      // the buffer cannot be a known one and is kept cut short.
      size_t used = strlen(h->tupleType);
      snprintf(h->tupleType + used, kTupleType - used, "%s%s", used ? " " : "", rest);
      continue;
    }
    struct Field {
      const char* keyword;
      uint32_t* value;
      bool* seen;
    } fields[] = {{"WIDTH", &h->width, &h->haveWidth},
                  {"HEIGHT", &h->height, &h->haveHeight},
                  {"DEPTH", &h->depth, &h->haveDepth},
                  {"MAXVAL", &h->maxval, &h->haveMaxval}};
    bool known = false;
    for (const Field& f : fields) {
      if (strcmp(line, f.keyword)) continue;
      if (!parseUint(rest, f.value)) return picFail(error, "PAM: bad header: %s '%s' is not a number", f.keyword, rest);
      *f.seen = known = true;
    }
    if (!known) return picFail(error, "PAM: bad header: unknown header line '%s'", line);
  }
}

// What a PAM's tuple type and depth make of the picture; false with the
// cause for a known type the depth or maxval contradicts.
bool describePam(const PamHeader& h, PicInfo* info, PicError* error) {
  struct TupleType {
    const char* name;
    unsigned depth;
    bool bilevel;
  } const types[] = {{"BLACKANDWHITE", 1, true}, {"GRAYSCALE", 1, false}, {"RGB", 3, false},
                     {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, false}, {"RGB_ALPHA", 4, false}};
  const char* missing = !h.haveWidth ? "WIDTH" : !h.haveHeight ? "HEIGHT" : !h.haveDepth ? "DEPTH" : !h.haveMaxval ? "MAXVAL" : nullptr;
  if (missing) return picFail(error, "PAM: bad header: no %s line", missing);
  if (h.depth < 1 || h.depth > 4)
    return picFail(error, "PAM: depth %u is not supported (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA)", h.depth);
  info->channels = h.depth;
  for (const TupleType& t : types) {
    if (strcmp(h.tupleType, t.name)) continue;
    if (h.depth != t.depth)
      return picFail(error, "PAM: TUPLTYPE %s needs DEPTH %u, not %u", t.name, t.depth, h.depth);
    if (t.bilevel && h.maxval != 1) return picFail(error, "PAM: TUPLTYPE %s needs MAXVAL 1, not %u", t.name, h.maxval);
    info->bilevel = t.bilevel;
  }
  // Any other type is taken by its depth.
  return true;
}

bool openNetpbm(PicNetpbmDecoder* d, const PicLimits& limits, PicError* error) {
  static const char* const names[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
  char magic = char(d->start[1]);
  d->name = names[magic - '1'];
  d->pos = 2;
  d->startServed = true, d->data = d->start, d->end = d->startLength;
  PicInfo& info = d->info;
  info.format = PIC_FORMAT_NETPBM;
  info.srgb = true;  // netpbm says nothing of colours that is kept in a file
  uint32_t maxval = 1;
  if (magic == '7') {
    d->pos = 0;  // the magic's line is read as the first of the header
    PamHeader h{};
    if (!readPamHeader(d, &h, error) || !describePam(h, &info, error)) return false;
    info.width = h.width, info.height = h.height, maxval = h.maxval;
    d->kind = RAW;
  } else {
    if (!readHeaderNumber(d, "width", &info.width, error) || !readHeaderNumber(d, "height", &info.height, error))
      return false;
    bool bits = magic == '1' || magic == '4';
    if (!bits && !readHeaderNumber(d, "maxval", &maxval, error)) return false;
    info.channels = magic == '3' || magic == '6' ? 3 : 1;
    info.bilevel = bits;
    d->kind = magic == '1' ? PLAIN_BITS : magic == '4' ? RAW_BITS : magic <= '3' ? PLAIN : RAW;
  }
  if (maxval == 0 || maxval > 65535) return picFail(error, "%s: maxval %u is out of range (1 to 65535)", d->name, maxval);
  info.maxval = maxval;
  if (!picCheckPixels(limits, info.width, info.height, d->name, error)) return false;
  d->bytesPerSample = maxval > 255 ? 2 : 1;
  uint64_t rowBytes = d->kind == RAW_BITS ? (uint64_t(info.width) + 7) / 8
                                          : uint64_t(info.width) * info.channels * d->bytesPerSample;
  d->rowBytes = size_t(rowBytes);
  if (d->kind == RAW_BITS || d->kind == RAW) {
    uint64_t raster = rowBytes * info.height, buffered = d->end - d->pos;
    d->rawUnread = raster > buffered ? raster - buffered : 0;
    d->phase = RAW_RASTER;
  } else {
    d->phase = PLAIN_RASTER;
  }
  return true;
}

bool aboveMaxvalFail(PicNetpbmDecoder* d, unsigned value, PicError* error) {
  return picFail(error, "%s: sample %u above the maxval %u in row %u", d->name, value, d->info.maxval, d->nextRow + 1);
}

bool readRawRow(PicNetpbmDecoder* d, uint16_t* out, PicError* error) {
  const size_t samples = size_t(d->info.width) * d->info.channels;
  const unsigned maxval = d->info.maxval;
  if (d->kind == RAW_BITS) {
    for (uint32_t x = 0; x < d->info.width; x += 8) {
      int c = nextByte(d);
      if (c == -1) return rowEndFail(d, error);
      uint32_t n = d->info.width - x < 8 ? d->info.width - x : 8;
      for (uint32_t k = 0; k < n; k++) out[x + k] = uint16_t(~c >> (7 - k) & 1);  // PBM's 1 is black
    }
    return true;
  }
  if (d->bytesPerSample == 1) {
    for (size_t i = 0; i < samples;) {
      if (d->pos == d->end && !refill(d)) return rowEndFail(d, error);
      size_t n = d->end - d->pos < samples - i ? d->end - d->pos : samples - i;
      const uint8_t* in = d->data + d->pos;
      for (size_t k = 0; k < n; k++) {
        if (in[k] > maxval) return aboveMaxvalFail(d, in[k], error);
        out[i + k] = in[k];
      }
      i += n, d->pos += n;
    }
    return true;
  }
  for (size_t i = 0; i < samples; i++) {
    int high = nextByte(d), low = nextByte(d);
    if (low == -1) return rowEndFail(d, error);
    unsigned v = unsigned(high) << 8 | unsigned(low);
    if (v > maxval) return aboveMaxvalFail(d, v, error);
    out[i] = uint16_t(v);
  }
  return true;
}

bool readPlainRow(PicNetpbmDecoder* d, uint16_t* out, PicError* error) {
  const size_t samples = size_t(d->info.width) * d->info.channels;
  for (size_t i = 0; i < samples; i++) {
    int c = skipSpace(d);
    if (c == -1) return rowEndFail(d, error);
    if (d->kind == PLAIN_BITS) {
      // The bits need no space between them.
      if (c != '0' && c != '1') return badByteFail(d, "in the raster", c, error);
      out[i] = c == '0';  // PBM's 1 is black
      continue;
    }
    if (!isDigit(c)) return badByteFail(d, "in the raster", c, error);
    unsigned v = 0;
    for (; isDigit(c); c = nextByte(d))
      if (v <= 65535) v = v * 10 + unsigned(c - '0');  // past 65535 it stays above any maxval
    if (v > d->info.maxval) return aboveMaxvalFail(d, v, error);
    if (c == '#') skipComment(d);
    else if (c != -1 && !isSpace(c)) return badByteFail(d, "in the raster", c, error);
    out[i] = uint16_t(v);
  }
  return true;
}

}  // namespace

PicNetpbmDecoder* picNetpbmOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended,
                                const PicLimits& limits, PicInfo* info, PicError* error) {
  PicNetpbmDecoder* d = static_cast<PicNetpbmDecoder*>(calloc(1, sizeof(PicNetpbmDecoder)));
  if (!d) return free(start), picFail(error, "netpbm: out of memory"), nullptr;
  d->read = read, d->user = user, d->start = start, d->startLength = length, d->ended = ended;
  if (!openNetpbm(d, limits, error)) return picNetpbmClose(d), nullptr;
  *info = d->info;
  return d;
}

bool picNetpbmReadRow(PicNetpbmDecoder* d, uint16_t* row, PicError* error) {
  if (d->failed) return picFail(error, "%s", d->firstError.message);
  if (d->nextRow >= d->info.height) return picFail(error, "%s: all %u rows are read", d->name, d->info.height);
  bool raw = d->kind == RAW || d->kind == RAW_BITS;
  if (!(raw ? readRawRow(d, row, &d->firstError) : readPlainRow(d, row, &d->firstError))) {
    d->failed = true;
    return picFail(error, "%s", d->firstError.message);
  }
  d->nextRow++;
  return true;
}

void picNetpbmClose(PicNetpbmDecoder* d) {
  if (!d) return;
  free(d->start);
  free(d);
}
