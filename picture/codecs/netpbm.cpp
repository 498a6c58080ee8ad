// Netpbm pictures without a library, the same on every platform: PBM (P1,
// P4), PGM (P2, P5), PPM (P3, P6) and PAM (P7), row by row through a fixed
// window on the caller's input. The registry's netpbm codec.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"

namespace {

enum : size_t { kWindow = 131072, kPamLine = 256, kTupleType = 64 };

enum RasterKind {
  PLAIN_BITS,  // P1: '0' and '1'
  PLAIN,       // P2, P3: decimal numbers
  RAW_BITS,    // P4: 8 pixels a byte, a row ends on a byte
  RAW,         // P5, P6, P7: 1 or 2 bytes a sample, big-endian
};

// How much the window asks of read: the header a byte at a time and a raw
// raster no further than its end, so that a raw image's stream is left at
// the next image.
// The PBM reader, which knows its input's length, reads freely (FREE).
enum ReadPhase { HEADER, PLAIN_RASTER, RAW_RASTER, FREE };

}  // namespace

struct NetpbmDecoder {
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
  bool ended;
  bool readFailed;
  ReadPhase phase;
  uint64_t rawUnread;  // raster bytes read has still to give
  uint64_t delivered;  // bytes read has given
  bool wholeRows;      // the PBM reader's raw rows, while nothing has failed
  uint8_t* row;        // the PBM reader's row, when the window does not hold it whole
  const uint8_t* data;
  size_t pos;
  size_t end;
  uint8_t window[kWindow];
};

namespace {

bool isSpace(int byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f';
}

bool isDigit(int byte) { return byte >= '0' && byte <= '9'; }

// Makes the next bytes of the input the window's; false at its end or on a
// read error (readFailed says which).
bool refill(NetpbmDecoder* decoder) {
  if (!decoder->startServed) {
    decoder->startServed = true;
    if (decoder->startLength) {
      decoder->data = decoder->start;
      decoder->pos = 0;
      decoder->end = decoder->startLength;
      return true;
    }
  }
  if (decoder->ended || decoder->readFailed) return false;
  size_t want = kWindow;
  if (decoder->phase == HEADER) {
    want = 1;
  } else if (decoder->phase == RAW_RASTER && decoder->rawUnread < want) {
    want = size_t(decoder->rawUnread);
  }
  if (want == 0) return false;
  size_t got = decoder->read(decoder->user, decoder->window, want);
  if (got == PIC_READ_FAILED) {
    decoder->readFailed = true;
    return false;
  }
  if (got == 0) {
    decoder->ended = true;
    return false;
  }
  if (got > want) {
    got = want;
  }
  if (decoder->phase == RAW_RASTER) {
    decoder->rawUnread -= got;
  }
  decoder->delivered += got;
  decoder->data = decoder->window;
  decoder->pos = 0;
  decoder->end = got;
  return true;
}

// The next byte, or -1 at the end of the input or on a read error.
inline int nextByte(NetpbmDecoder* decoder) {
  if (decoder->pos == decoder->end && !refill(decoder)) return -1;
  return decoder->data[decoder->pos++];
}

// Where the input gave out: a read error or the end of the file.
bool endFail(NetpbmDecoder* decoder, const char* where, PicError* error) {
  if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "%s: read error", decoder->name);
  return picFail(error, PIC_ERR_TRUNCATED, "%s: truncated (the file ends %s)", decoder->name, where);
}

bool rowEndFail(NetpbmDecoder* decoder, PicError* error) {
  if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "%s: read error", decoder->name);
  return picFail(error, PIC_ERR_TRUNCATED, "%s: truncated (the file ends in row %u of %u)", decoder->name,
                 decoder->nextRow + 1, decoder->info.height);
}

bool badByteFail(NetpbmDecoder* decoder, PicStatus status, const char* where, int byte, PicError* error) {
  if (byte > ' ' && byte < 127) {
    return picFail(error, status, "%s: %s: unexpected '%c'", decoder->name, where, byte);
  }
  return picFail(error, status, "%s: %s: unexpected byte 0x%02X", decoder->name, where, unsigned(byte));
}

// Skips to the end of a comment's line; false at the end of the input.
bool skipComment(NetpbmDecoder* decoder) {
  for (;;) {
    int byte = nextByte(decoder);
    if (byte == -1) return false;
    if (byte == '\n' || byte == '\r') return true;
  }
}

// The next byte past white space and comments, or -1.
int skipSpace(NetpbmDecoder* decoder) {
  for (;;) {
    int byte = nextByte(decoder);
    if (byte == '#') {
      if (!skipComment(decoder)) return -1;
    } else if (!isSpace(byte)) {
      return byte;
    }
  }
}

// A header number of P1 to P6. The one byte after it is taken too: white
// space (before a raw raster, the single one allowed) or a comment.
bool readHeaderNumber(NetpbmDecoder* decoder, const char* field, uint32_t* value, PicError* error) {
  int byte = skipSpace(decoder);
  if (byte == -1) return endFail(decoder, "in the header", error);
  char where[48];
  snprintf(where, sizeof where, "bad header (the %s)", field);
  if (!isDigit(byte)) return badByteFail(decoder, PIC_ERR_BAD_HEADER, where, byte, error);
  uint64_t number = 0;
  for (; isDigit(byte); byte = nextByte(decoder)) {
    number = number * 10 + unsigned(byte - '0');
    if (number > 0xffffffffu) {
      return picFail(error, PIC_ERR_BAD_HEADER, "%s: bad header: the %s is too large a number", decoder->name, field);
    }
  }
  if (byte == '#') {
    skipComment(decoder);
  } else if (byte != -1 && !isSpace(byte)) {
    return badByteFail(decoder, PIC_ERR_BAD_HEADER, where, byte, error);
  }
  // A read that failed inside the number would leave it cut short.
  if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "%s: read error", decoder->name);
  *value = uint32_t(number);
  return true;
}

bool parseUint(const char* text, uint32_t* value) {
  uint64_t number = 0;
  if (!isDigit(*text)) return false;
  for (; isDigit(*text); text++) {
    number = number * 10 + unsigned(*text - '0');
    if (number > 0xffffffffu) return false;
  }
  *value = uint32_t(number);
  return *text == 0;
}

// One header line of a PAM without its end, white space trimmed at both
// ends. False at the end of the input or for a line past the buffer.
bool readPamLine(NetpbmDecoder* decoder, char* line, PicError* error) {
  size_t count = 0;
  for (;;) {
    int byte = nextByte(decoder);
    if (byte == -1) return endFail(decoder, "in the header, before ENDHDR", error);
    if (byte == '\n') break;
    if (count + 1 == kPamLine) {
      return picFail(error, PIC_ERR_BAD_HEADER, "PAM: bad header: a line longer than %u bytes", unsigned(kPamLine - 1));
    }
    line[count++] = char(byte);
  }
  while (count && isSpace(line[count - 1])) count--;
  line[count] = 0;
  size_t lead = 0;
  while (isSpace(line[lead])) lead++;
  memmove(line, line + lead, count - lead + 1);
  return true;
}

struct PamHeader {
  uint32_t width, height, depth, maxval;
  bool haveWidth, haveHeight, haveDepth, haveMaxval;
  char tupleType[kTupleType];
};

bool readPamHeader(NetpbmDecoder* decoder, PamHeader* header, PicError* error) {
  char line[kPamLine];
  // The first line: the magic and nothing else but a comment.
  if (!readPamLine(decoder, line, error)) return false;
  const char* after = line + 2;
  while (isSpace(*after)) after++;
  if (*after && *after != '#') {
    return picFail(error, PIC_ERR_BAD_HEADER, "PAM: bad header: '%s' after the magic", after);
  }
  for (;;) {
    if (!readPamLine(decoder, line, error)) return false;
    if (!line[0] || line[0] == '#') continue;
    char* rest = line;
    while (*rest && !isSpace(*rest)) rest++;
    if (*rest) *rest++ = 0;
    while (isSpace(*rest)) rest++;
    if (!strcmp(line, "ENDHDR")) return true;
    if (!strcmp(line, "TUPLTYPE")) {
      // Several lines make one type, joined by a space; one too long for
      // the buffer cannot be a known one and is kept cut short.
      size_t used = strlen(header->tupleType);
      snprintf(header->tupleType + used, kTupleType - used, "%s%s", used ? " " : "", rest);
      continue;
    }
    struct Field {
      const char* keyword;
      uint32_t* value;
      bool* seen;
    } fields[] = {{"WIDTH", &header->width, &header->haveWidth},
                  {"HEIGHT", &header->height, &header->haveHeight},
                  {"DEPTH", &header->depth, &header->haveDepth},
                  {"MAXVAL", &header->maxval, &header->haveMaxval}};
    bool known = false;
    for (const Field& field : fields) {
      if (strcmp(line, field.keyword)) continue;
      if (!parseUint(rest, field.value)) {
        return picFail(error, PIC_ERR_BAD_HEADER, "PAM: bad header: %s '%s' is not a number", field.keyword, rest);
      }
      *field.seen = true;
      known = true;
    }
    if (!known) return picFail(error, PIC_ERR_BAD_HEADER, "PAM: bad header: unknown header line '%s'", line);
  }
}

// What a PAM's tuple type and depth make of the picture; false with the
// cause for a known type the depth or maxval contradicts.
bool describePam(const PamHeader& header, PicInfo* info, PicError* error) {
  struct TupleType {
    const char* name;
    unsigned depth;
    bool bilevel;
  } const types[] = {{"BLACKANDWHITE", 1, true},       {"GRAYSCALE", 1, false},       {"RGB", 3, false},
                     {"BLACKANDWHITE_ALPHA", 2, true}, {"GRAYSCALE_ALPHA", 2, false}, {"RGB_ALPHA", 4, false}};
  struct Line {
    const char* keyword;
    bool seen;
  } const lines[] = {{"WIDTH", header.haveWidth},
                     {"HEIGHT", header.haveHeight},
                     {"DEPTH", header.haveDepth},
                     {"MAXVAL", header.haveMaxval}};
  for (const Line& line : lines) {
    if (!line.seen) return picFail(error, PIC_ERR_BAD_HEADER, "PAM: bad header: no %s line", line.keyword);
  }
  if (header.depth < 1 || header.depth > 4) {
    return picFail(error, PIC_ERR_UNSUPPORTED,
                   "PAM: depth %u is not supported (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA)", header.depth);
  }
  info->channels = header.depth;
  for (const TupleType& type : types) {
    if (strcmp(header.tupleType, type.name)) continue;
    if (header.depth != type.depth) {
      return picFail(error, PIC_ERR_BAD_HEADER, "PAM: TUPLTYPE %s needs DEPTH %u, not %u", type.name, type.depth,
                     header.depth);
    }
    if (type.bilevel && header.maxval != 1) {
      return picFail(error, PIC_ERR_BAD_HEADER, "PAM: TUPLTYPE %s needs MAXVAL 1, not %u", type.name, header.maxval);
    }
    info->bilevel = type.bilevel;
  }
  // Any other type is taken by its depth.
  return true;
}

bool openNetpbm(NetpbmDecoder* decoder, const PicLimits& limits, PicError* error) {
  static const char* const names[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
  char magic = char(decoder->start[1]);
  decoder->name = names[magic - '1'];
  decoder->pos = 2;
  decoder->startServed = true;
  decoder->data = decoder->start;
  decoder->end = decoder->startLength;
  PicInfo& info = decoder->info;
  info.format = PIC_FORMAT_NETPBM;
  uint32_t maxval = 1;
  if (magic == '7') {
    decoder->pos = 0;  // the magic's line is read as the first of the header
    PamHeader header{};
    if (!readPamHeader(decoder, &header, error) || !describePam(header, &info, error)) {
      return false;
    }
    info.width = header.width;
    info.height = header.height;
    maxval = header.maxval;
    decoder->kind = RAW;
  } else {
    if (!readHeaderNumber(decoder, "width", &info.width, error) ||
        !readHeaderNumber(decoder, "height", &info.height, error)) {
      return false;
    }
    bool bits = magic == '1' || magic == '4';
    if (!bits && !readHeaderNumber(decoder, "maxval", &maxval, error)) return false;
    info.channels = magic == '3' || magic == '6' ? 3 : 1;
    info.bilevel = bits;
    decoder->kind = magic == '1' ? PLAIN_BITS : magic == '4' ? RAW_BITS : magic <= '3' ? PLAIN : RAW;
  }
  if (maxval == 0 || maxval > 65535) {
    return picFail(error, PIC_ERR_BAD_HEADER, "%s: maxval %u is out of range (1 to 65535)", decoder->name, maxval);
  }
  info.maxval = maxval;
  if (!picCheckPixels(limits, info.width, info.height, decoder->name, error)) return false;
  decoder->bytesPerSample = maxval > 255 ? 2 : 1;
  uint64_t rowBytes = decoder->kind == RAW_BITS ? (uint64_t(info.width) + 7) / 8
                                                : uint64_t(info.width) * info.channels * decoder->bytesPerSample;
  decoder->rowBytes = size_t(rowBytes);
  if (decoder->kind == RAW_BITS || decoder->kind == RAW) {
    uint64_t raster = rowBytes * info.height;
    uint64_t buffered = decoder->end - decoder->pos;
    decoder->rawUnread = raster > buffered ? raster - buffered : 0;
    decoder->phase = RAW_RASTER;
  } else {
    decoder->phase = PLAIN_RASTER;
  }
  return true;
}

bool aboveMaxvalFail(NetpbmDecoder* decoder, unsigned value, PicError* error) {
  return picFail(error, PIC_ERR_SAMPLE_RANGE, "%s: sample %u above the maxval %u in row %u", decoder->name, value,
                 decoder->info.maxval, decoder->nextRow + 1);
}

bool readRawRow(NetpbmDecoder* decoder, uint16_t* out, PicError* error) {
  const size_t samples = size_t(decoder->info.width) * decoder->info.channels;
  const unsigned maxval = decoder->info.maxval;
  if (decoder->kind == RAW_BITS) {
    for (uint32_t x = 0; x < decoder->info.width; x += 8) {
      int byte = nextByte(decoder);
      if (byte == -1) return rowEndFail(decoder, error);
      uint32_t count = decoder->info.width - x < 8 ? decoder->info.width - x : 8;
      for (uint32_t bit = 0; bit < count; bit++) {
        out[x + bit] = uint16_t(~byte >> (7 - bit) & 1);  // PBM's 1 is black
      }
    }
    return true;
  }
  if (decoder->bytesPerSample == 1) {
    for (size_t i = 0; i < samples;) {
      if (decoder->pos == decoder->end && !refill(decoder)) return rowEndFail(decoder, error);
      size_t count = decoder->end - decoder->pos < samples - i ? decoder->end - decoder->pos : samples - i;
      const uint8_t* in = decoder->data + decoder->pos;
      for (size_t j = 0; j < count; j++) {
        if (in[j] > maxval) return aboveMaxvalFail(decoder, in[j], error);
        out[i + j] = in[j];
      }
      i += count;
      decoder->pos += count;
    }
    return true;
  }
  for (size_t i = 0; i < samples; i++) {
    int high = nextByte(decoder);
    int low = nextByte(decoder);
    if (low == -1) return rowEndFail(decoder, error);
    unsigned value = unsigned(high) << 8 | unsigned(low);
    if (value > maxval) return aboveMaxvalFail(decoder, value, error);
    out[i] = uint16_t(value);
  }
  return true;
}

bool readPlainRow(NetpbmDecoder* decoder, uint16_t* out, PicError* error) {
  const size_t samples = size_t(decoder->info.width) * decoder->info.channels;
  for (size_t i = 0; i < samples; i++) {
    int byte = skipSpace(decoder);
    if (byte == -1) return rowEndFail(decoder, error);
    if (decoder->kind == PLAIN_BITS) {
      // The bits need no space between them.
      if (byte != '0' && byte != '1') {
        return badByteFail(decoder, PIC_ERR_DAMAGED, "in the raster", byte, error);
      }
      out[i] = byte == '0';  // PBM's 1 is black
      continue;
    }
    if (!isDigit(byte)) return badByteFail(decoder, PIC_ERR_DAMAGED, "in the raster", byte, error);
    unsigned value = 0;
    for (; isDigit(byte); byte = nextByte(decoder)) {
      if (value <= 65535) value = value * 10 + unsigned(byte - '0');  // past 65535 it stays above any maxval
    }
    if (value > decoder->info.maxval) return aboveMaxvalFail(decoder, value, error);
    if (byte == '#') {
      skipComment(decoder);
    } else if (byte != -1 && !isSpace(byte)) {
      return badByteFail(decoder, PIC_ERR_DAMAGED, "in the raster", byte, error);
    }
    out[i] = uint16_t(value);
  }
  return true;
}

void closeDecoder(void* state);

void* openDecoder(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                  PicInfo* info, PicError* error) {
  NetpbmDecoder* decoder = static_cast<NetpbmDecoder*>(calloc(1, sizeof(NetpbmDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "netpbm: out of memory");
    return nullptr;
  }
  decoder->read = read;
  decoder->user = user;
  decoder->start = start;
  decoder->startLength = length;
  decoder->ended = ended;
  if (!openNetpbm(decoder, limits, error)) {
    closeDecoder(decoder);
    return nullptr;
  }
  *info = decoder->info;
  return decoder;
}

bool readDecoderRow(void* state, uint16_t* row, PicError* error) {
  NetpbmDecoder* decoder = static_cast<NetpbmDecoder*>(state);
  if (decoder->failed) {
    return picFailAgain(error, decoder->firstError);
  }
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "%s: all %u rows are read", decoder->name, decoder->info.height);
  }
  bool raw = decoder->kind == RAW || decoder->kind == RAW_BITS;
  bool read = raw ? readRawRow(decoder, row, &decoder->firstError) : readPlainRow(decoder, row, &decoder->firstError);
  if (!read) {
    decoder->failed = true;
    return picFailAgain(error, decoder->firstError);
  }
  decoder->nextRow++;
  return true;
}

void closeDecoder(void* state) {
  NetpbmDecoder* decoder = static_cast<NetpbmDecoder*>(state);
  if (!decoder) {
    return;
  }
  free(decoder->start);
  free(decoder);
}

bool detect(const uint8_t* head, size_t n) {
  // P1..P7 then white space, as every netpbm header has it.
  if (n < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '7') {
    return false;
  }
  const uint8_t after = head[2];
  return after == ' ' || after == '\t' || after == '\n' || after == '\r' || after == '#';
}

// The position in the input of the next byte the window gives: the start
// bytes come first, then those read has given.
int64_t inputPosition(const NetpbmDecoder* decoder) {
  if (decoder->startServed && decoder->data == decoder->start && decoder->start != nullptr) {
    return static_cast<int64_t>(decoder->pos);
  }
  return static_cast<int64_t>(decoder->startLength + decoder->delivered - (decoder->end - decoder->pos));
}

size_t noBytes(void*, void*, size_t) { return 0; }

// The digits of a number.
unsigned digitsOf(unsigned value) {
  unsigned digits = 1;
  for (; value >= 10; value /= 10) digits++;
  return digits;
}

// The header and the raster it promises: a raw raster's exact bytes; a
// plain sample in at most twice its digits and a space, with two line end
// characters a row (netpbm writes one space and one line end). -1 while
// the header may go on past count; count where the header is not one the
// decoder opens, so that it sees what is wrong.
int64_t promise(const uint8_t* bytes, size_t count) {
  NetpbmDecoder* decoder = static_cast<NetpbmDecoder*>(calloc(1, sizeof(NetpbmDecoder)));
  if (!decoder) {
    return static_cast<int64_t>(count);
  }
  decoder->read = noBytes;
  decoder->start = const_cast<uint8_t*>(bytes);
  decoder->startLength = count;
  const bool opened = openNetpbm(decoder, picDefaultLimits(), nullptr);
  int64_t promised = static_cast<int64_t>(count);
  if (decoder->ended) {
    promised = -1;
  } else if (opened) {
    const PicInfo& info = decoder->info;
    const int64_t samples = int64_t(info.width) * info.height * info.channels;
    int64_t raster = int64_t(decoder->rowBytes) * info.height;
    if (decoder->kind == PLAIN_BITS) {
      raster = 2 * samples + 2 * int64_t(info.height);
    } else if (decoder->kind == PLAIN) {
      raster = 2 * (digitsOf(info.maxval) + 1) * samples + 2 * int64_t(info.height);
    }
    promised = inputPosition(decoder) + raster;
  }
  free(decoder);
  return promised;
}

// ---- PBM rows as stored, for a conversion of PBM alone ----

// The next byte, with a comment read as the line end that ends it.
int nextTextByte(NetpbmDecoder* decoder) {
  int byte = nextByte(decoder);
  if (byte == '#') {
    do {
      byte = nextByte(decoder);
    } while (byte != '\n' && byte != '\r' && byte != -1);
  }
  return byte;
}

// A PBM header number: white space and comments, then decimal digits. The
// byte that ends the number is taken and must be white space.
bool readPbmNumber(NetpbmDecoder* decoder, const char* field, uint32_t* value, PicError* error) {
  int byte = nextTextByte(decoder);
  while (isSpace(byte)) {
    byte = nextTextByte(decoder);
  }
  if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "read error");
  if (!isDigit(byte)) {
    PicStatus status = byte == -1 ? PIC_ERR_TRUNCATED : PIC_ERR_BAD_HEADER;
    return picFail(error, status, "the header has no %s%s", field, byte == -1 ? " (the file ends)" : "");
  }
  int64_t number = 0;
  while (isDigit(byte)) {
    number = number * 10 + (byte - '0');
    if (number > INT32_MAX) return picFail(error, PIC_ERR_BAD_HEADER, "the %s is too large", field);
    byte = nextTextByte(decoder);
  }
  if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "read error");
  if (byte != -1 && !isSpace(byte)) {
    return picFail(error, PIC_ERR_BAD_HEADER, "the %s is followed by junk", field);
  }
  *value = uint32_t(number);
  return true;
}

// The magic, the width and the height.
bool readPbmHeader(NetpbmDecoder* decoder, PicError* error) {
  decoder->name = "PBM";
  decoder->phase = FREE;
  const int first = nextByte(decoder);
  const int kind = nextByte(decoder);
  if (first != 'P' || (kind != '1' && kind != '4')) {
    if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "read error");
    if (first == -1) return picFail(error, PIC_ERR_EMPTY_INPUT, "the file is empty");
    if (first == 'P' && kind >= '2' && kind <= '7') {
      return picFail(error, PIC_ERR_UNSUPPORTED, "a P%c image (greyscale or colour), not a PBM one", kind);
    }
    return picFail(error, PIC_ERR_NOT_PICTURE, "not a PBM image: it does not begin with P1 or P4");
  }
  decoder->kind = kind == '1' ? PLAIN_BITS : RAW_BITS;
  PicInfo& info = decoder->info;
  info.format = PIC_FORMAT_NETPBM;
  info.channels = 1;
  info.maxval = 1;
  info.bilevel = true;
  return readPbmNumber(decoder, "width", &info.width, error) && readPbmNumber(decoder, "height", &info.height, error);
}

// The raster's bytes: a raw row is its bytes, a plain pixel at least one
// character.
uint64_t pbmRasterBytes(const NetpbmDecoder* decoder) {
  const uint64_t width = decoder->info.width;
  const uint64_t height = decoder->info.height;
  return decoder->kind == PLAIN_BITS ? width * height : (width + 7) / 8 * height;
}

// Rows the input cannot hold are never asked for, nor memory for them.
bool checkPbmLength(const NetpbmDecoder* decoder, int64_t inputLength, PicError* error) {
  const PicInfo& info = decoder->info;
  const int64_t headerLength = inputPosition(decoder);
  const int64_t raster = static_cast<int64_t>(pbmRasterBytes(decoder));
  const int64_t missing = headerLength + raster - inputLength;
  if (missing <= 0) {
    return true;
  }
  const long long header = headerLength;
  if (decoder->kind == PLAIN_BITS) {
    return picFail(error, PIC_ERR_TRUNCATED,
                   "the file is too short for %u x %u: a plain PBM needs a character a pixel, %lld after the "
                   "%lld-byte header, and the file holds %lld",
                   info.width, info.height, static_cast<long long>(raster), header,
                   static_cast<long long>(inputLength - headerLength));
  }
  return picFail(error, PIC_ERR_TRUNCATED,
                 "the file is %lld %s shorter than its header promises (%u x %u needs %lld bytes after the "
                 "%lld-byte header)",
                 static_cast<long long>(missing), missing == 1 ? "byte" : "bytes", info.width, info.height,
                 static_cast<long long>(raster), header);
}

bool pbmRasterEnded(const NetpbmDecoder* decoder, PicError* error) {
  if (decoder->readFailed) return picFail(error, PIC_ERR_READ, "read error");
  return picFail(error, PIC_ERR_TRUNCATED, "the raster ends early, at row %u of %u", decoder->nextRow,
                 decoder->info.height);
}

bool readPbmRawRow(NetpbmDecoder* decoder, uint8_t* row, PicError* error) {
  const size_t count = decoder->rowBytes;
  size_t done = 0;
  while (done < count) {
    if (decoder->pos == decoder->end) {
      // Rows as large as the window go straight in; smaller ones through it.
      if (count - done >= kWindow && !decoder->readFailed && !decoder->ended && decoder->rawUnread > 0) {
        size_t want = count - done;
        size_t got = decoder->read(decoder->user, row + done, want);
        if (got == PIC_READ_FAILED) {
          decoder->readFailed = true;
          break;
        }
        if (got == 0) {
          decoder->ended = true;
          break;
        }
        got = got > want ? want : got;
        decoder->rawUnread -= got;
        decoder->delivered += got;
        done += got;
        continue;
      }
      if (!refill(decoder)) {
        break;
      }
    }
    const size_t held = decoder->end - decoder->pos;
    const size_t taken = held < count - done ? held : count - done;
    memcpy(row + done, decoder->data + decoder->pos, taken);
    decoder->pos += taken;
    done += taken;
  }
  if (done < count) {
    return pbmRasterEnded(decoder, error);
  }
  return true;
}

bool readPbmPlainRow(NetpbmDecoder* decoder, uint8_t* row, PicError* error) {
  memset(row, 0, decoder->rowBytes);
  for (uint32_t x = 0; x < decoder->info.width; x++) {
    int byte = nextTextByte(decoder);
    while (isSpace(byte)) {
      byte = nextTextByte(decoder);
    }
    if (byte == -1) {
      return pbmRasterEnded(decoder, error);
    }
    if (byte != '0' && byte != '1') {
      return picFail(error, PIC_ERR_DAMAGED, "the raster holds a byte other than 0, 1 or white space, at row %u",
                     decoder->nextRow);
    }
    if (byte == '1') {
      row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
  }
  return true;
}

// The bytes a stream's promise is asked about, as an input.
struct MemoryBytes {
  const uint8_t* bytes;
  size_t count;
  size_t pos;
};

size_t readMemory(void* user, void* buffer, size_t count) {
  MemoryBytes* memory = static_cast<MemoryBytes*>(user);
  size_t left = memory->count - memory->pos;
  size_t taken = count < left ? count : left;
  memcpy(buffer, memory->bytes + memory->pos, taken);
  memory->pos += taken;
  return taken;
}

// What follows the last row up to inputLength: white space, another
// image's magic number, or other bytes (*count of them from the raster's end).
PicPbmRest restAfterRaster(NetpbmDecoder* decoder, int64_t inputLength, int64_t* count) {
  const int64_t left = inputLength - inputPosition(decoder);
  *count = left;
  if (left <= 0) {
    return PIC_PBM_NOTHING_MORE;
  }
  decoder->phase = FREE;
  int byte = nextByte(decoder);
  while (isSpace(byte)) {
    byte = nextByte(decoder);
  }
  if (byte == -1) {
    return PIC_PBM_NOTHING_MORE;
  }
  const int kind = nextByte(decoder);
  if (byte == 'P' && kind >= '1' && kind <= '7') {
    return PIC_PBM_ANOTHER_IMAGE;
  }
  return PIC_PBM_OTHER_BYTES;
}

// picDecoderRest: only once every row is read does the raster end where
// the window stands.
PicPbmRest decoderRest(void* state, int64_t inputLength, int64_t* count) {
  NetpbmDecoder* decoder = static_cast<NetpbmDecoder*>(state);
  *count = 0;
  if (decoder->failed || decoder->nextRow < decoder->info.height) {
    return PIC_PBM_NOTHING_MORE;
  }
  return restAfterRaster(decoder, inputLength, count);
}

const char* const kNetpbmEndings[] = {".pbm", ".pgm", ".ppm", ".pnm", ".pam", nullptr};

}  // namespace

extern const PicCodec kPicNetpbmCodec = {PIC_FORMAT_NETPBM, "netpbm",       kNetpbmEndings, detect,  promise,
                                         openDecoder,       readDecoderRow, closeDecoder,   nullptr, decoderRest};

// The window picPbmReadRow reads in line comes first.
struct PicPbmReader {
  PicPbmWindow window;
  NetpbmDecoder decoder;
};

namespace {

// The rows picPbmReadRow took in line, told to the decoder.
void takeWindow(PicPbmReader* reader) {
  NetpbmDecoder* decoder = &reader->decoder;
  if (!decoder->wholeRows) {
    return;
  }
  decoder->pos = size_t(reader->window.next - decoder->data);
  decoder->nextRow = decoder->info.height - reader->window.rowsLeft;
}

// The raw rows the decoder's window holds, for picPbmReadRow.
void giveWindow(PicPbmReader* reader) {
  NetpbmDecoder* decoder = &reader->decoder;
  PicPbmWindow& window = reader->window;
  window.rowBytes = decoder->rowBytes;
  window.next = decoder->data + decoder->pos;
  window.end = decoder->data + decoder->end;
  window.rowsLeft = decoder->wholeRows ? decoder->info.height - decoder->nextRow : 0;
}

}  // namespace

PicPbmReader* picPbmOpen(PicReadFn read, void* user, int64_t inputLength, uint32_t* width, uint32_t* height,
                         PicError* error) {
  picClear(error);
  PicPbmReader* reader = static_cast<PicPbmReader*>(calloc(1, sizeof(PicPbmReader)));
  if (!reader) {
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  NetpbmDecoder* decoder = &reader->decoder;
  decoder->read = read;
  decoder->user = user;
  decoder->startServed = true;
  bool ok = readPbmHeader(decoder, error);
  if (ok && (decoder->info.width < 1 || decoder->info.height < 1)) {
    ok = picFail(error, PIC_ERR_EMPTY_PICTURE, "the image is %u x %u: it has no pixels", decoder->info.width,
                 decoder->info.height);
  }
  ok = ok && (inputLength < 0 || checkPbmLength(decoder, inputLength, error));
  if (!ok) {
    free(reader);
    return nullptr;
  }
  decoder->rowBytes = (size_t(decoder->info.width) + 7) / 8;
  if (decoder->kind == RAW_BITS) {
    // The window may hold the raster's first bytes already.
    const uint64_t raster = pbmRasterBytes(decoder);
    const uint64_t buffered = decoder->end - decoder->pos;
    decoder->phase = RAW_RASTER;
    decoder->rawUnread = raster > buffered ? raster - buffered : 0;
    decoder->wholeRows = true;
  } else {
    decoder->phase = PLAIN_RASTER;
  }
  giveWindow(reader);
  *width = decoder->info.width;
  *height = decoder->info.height;
  return reader;
}

const uint8_t* picPbmNextRowSlowly(PicPbmReader* reader, PicError* error) {
  NetpbmDecoder* decoder = &reader->decoder;
  takeWindow(reader);
  if (decoder->failed) {
    picFailAgain(error, decoder->firstError);
    return nullptr;
  }
  if (decoder->nextRow >= decoder->info.height) {
    picFail(error, PIC_ERR_NO_MORE_ROWS, "all %u rows are read", decoder->info.height);
    return nullptr;
  }
  const uint8_t* row = nullptr;
  bool read = true;
  if (decoder->kind == RAW_BITS && decoder->end - decoder->pos >= decoder->rowBytes) {
    row = decoder->data + decoder->pos;
    decoder->pos += decoder->rowBytes;
  } else {
    if (!decoder->row) {
      decoder->row = static_cast<uint8_t*>(malloc(decoder->rowBytes));
    }
    if (!decoder->row) {
      read = picFail(&decoder->firstError, PIC_ERR_NO_MEMORY, "out of memory");
    } else if (decoder->kind == RAW_BITS) {
      read = readPbmRawRow(decoder, decoder->row, &decoder->firstError);
    } else {
      read = readPbmPlainRow(decoder, decoder->row, &decoder->firstError);
    }
    row = decoder->row;
  }
  if (!read) {
    decoder->failed = true;
    decoder->wholeRows = false;
    giveWindow(reader);
    picFailAgain(error, decoder->firstError);
    return nullptr;
  }
  decoder->nextRow++;
  giveWindow(reader);
  return row;
}

PicPbmRest picPbmRest(PicPbmReader* reader, int64_t inputLength, int64_t* count) {
  takeWindow(reader);
  reader->decoder.wholeRows = false;
  giveWindow(reader);
  return restAfterRaster(&reader->decoder, inputLength, count);
}

void picPbmClose(PicPbmReader* reader) {
  if (!reader) {
    return;
  }
  free(reader->decoder.row);
  free(reader);
}

int64_t picPbmStreamPromise(const uint8_t* bytes, size_t count) {
  MemoryBytes memory = {bytes, count, 0};
  NetpbmDecoder* decoder = static_cast<NetpbmDecoder*>(calloc(1, sizeof(NetpbmDecoder)));
  if (!decoder) {
    return static_cast<int64_t>(count);
  }
  decoder->read = readMemory;
  decoder->user = &memory;
  decoder->startServed = true;
  const bool read = readPbmHeader(decoder, nullptr);
  int64_t promise = static_cast<int64_t>(count);
  if (decoder->ended) {
    // A number that runs to the end of the bytes may go on in the next ones.
    promise = -1;
  } else if (read) {
    // A plain pixel in at most two characters, with a line end a row.
    const int64_t width = decoder->info.width;
    const int64_t height = decoder->info.height;
    const int64_t raster =
        decoder->kind == PLAIN_BITS ? 2 * width * height + 2 * height : static_cast<int64_t>(pbmRasterBytes(decoder));
    promise = inputPosition(decoder) + raster;
  }
  free(decoder);
  return promise;
}
