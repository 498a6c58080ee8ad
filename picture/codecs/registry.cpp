// The registry: every format the codecs read, one row each, in the order
// their first bytes are tried and their name endings are listed. A new
// format is its codec's file and a row here.
#include <cstdlib>
#include <cstring>
#include <string>

#include "pic_internal.h"

namespace {

const PicCodec* const kCodecs[] = {&kPicPngCodec, &kPicJpegCodec, &kPicNetpbmCodec, &kPicGifCodec,
                                   &kPicBmpCodec, &kPicWebpCodec, &kPicTiffCodec};

const PicCodec* codecFor(const uint8_t* head, size_t n) {
  for (const PicCodec* codec : kCodecs) {
    if (codec->detect(head, n)) {
      return codec;
    }
  }
  return nullptr;
}

// Formats the codecs do not read, named by their first bytes (at most
// kNameBytes), so that a message can say what a file is instead.
const size_t kNameBytes = 18;

// An ISO media file (its first box "ftyp") of a still-picture brand.
bool isHeif(const uint8_t* head, size_t n) {
  if (n < 12 || memcmp(head + 4, "ftyp", 4) != 0) return false;
  for (const char* brand : {"heic", "heix", "mif1", "msf1", "avif", "avis"}) {
    if (!memcmp(head + 8, brand, 4)) return true;
  }
  return false;
}

// A bare JPEG XL codestream, or its container's signature box.
bool isJpegXl(const uint8_t* head, size_t n) {
  return (n >= 2 && head[0] == 0xff && head[1] == 0x0a) || (n >= 12 && !memcmp(head, "\0\0\0\x0cJXL \r\n\x87\n", 12));
}

struct KnownFormat {
  const char* name;
  bool (*is)(const uint8_t* head, size_t n);
};

const KnownFormat kUnread[] = {{"HEIF or AVIF", isHeif}, {"JPEG XL", isJpegXl}};

// A WBMP has no signature: what a type 0 header allows, each multi-byte
// integer without a leading zero group. *rowBytes gets what its rows take.
bool wbmpHeader(const uint8_t* head, size_t n, size_t* headerBytes, uint64_t* rowBytes) {
  if (n < 4 || head[0] != 0 || head[1] != 0) {
    return false;
  }
  size_t at = 2;
  uint64_t size[2];
  for (uint64_t& value : size) {
    value = 0;
    if (head[at] == 0x80) {
      return false;
    }
    for (unsigned groups = 0;; groups++) {
      if (at >= n || groups == 5) {
        return false;
      }
      value = value << 7 | (head[at] & 0x7f);
      if (!(head[at++] & 0x80)) {
        break;
      }
    }
    if (value == 0 || value > 0x7fffffffu) {
      return false;
    }
  }
  *headerBytes = at;
  *rowBytes = (size[0] + 7) / 8 * size[1];
  return true;
}

// Whether the input surely is a WBMP: a header it allows, then exactly its
// rows. head holds its first n bytes, of taken bytes read so far; the rest
// is read to the end to tell, up to 64 MiB of rows (past that it is not
// claimed).
bool isWbmp(const uint8_t* head, size_t n, uint64_t taken, bool ended, PicReadFn read, void* user) {
  size_t headerBytes;
  uint64_t rowBytes;
  if (!wbmpHeader(head, n, &headerBytes, &rowBytes) || rowBytes > (uint64_t(64) << 20)) {
    return false;
  }
  uint64_t have = taken - headerBytes;
  uint8_t buffer[4096];
  while (!ended && have <= rowBytes) {
    const size_t got = read(user, buffer, sizeof buffer);
    if (got == PIC_READ_FAILED) {
      return false;
    }
    ended = got == 0;
    have += got;
  }
  return have == rowBytes;
}

// "not a PNG, JPEG, ... or TIFF picture" (the registry's names), and when the
// first bytes name a format the codecs do not read, which it is.
std::string notAPicture(const uint8_t* head, size_t n, uint64_t taken, bool ended, PicReadFn read, void* user) {
  std::string text = "not a ";
  const size_t count = sizeof kCodecs / sizeof kCodecs[0];
  for (size_t i = 0; i < count; i++) {
    if (i > 0) {
      text += i + 1 == count ? " or " : ", ";
    }
    text += kCodecs[i]->name;
  }
  text += " picture";
  for (const KnownFormat& format : kUnread) {
    if (format.is(head, n)) {
      return text + ": it is a " + format.name + ", which fromimage does not read";
    }
  }
  if (isWbmp(head, n, taken, ended, read, user)) {
    return text + ": it is a WBMP already (topbm or topng converts it)";
  }
  return text;
}

}  // namespace

PicFormat picDetect(const void* head, size_t n) {
  const PicCodec* codec = codecFor(static_cast<const uint8_t*>(head), n);
  return codec ? codec->format : PIC_FORMAT_UNKNOWN;
}

const char* picFormatName(PicFormat format) {
  for (const PicCodec* codec : kCodecs) {
    if (codec->format == format) {
      return codec->name;
    }
  }
  return "unknown";
}

const char* const* picNameEndings() {
  struct Endings {
    const char* list[64];
  };
  // Made once, whichever threads ask first.
  static const Endings endings = [] {
    Endings all{};
    size_t used = 0;
    for (const PicCodec* codec : kCodecs) {
      for (const char* const* ending = codec->endings; *ending != nullptr; ending++) {
        if (used + 1 < sizeof all.list / sizeof all.list[0]) {
          all.list[used] = *ending;
          used++;
        }
      }
    }
    return all;
  }();
  return endings.list;
}

int64_t picStreamPromise(const uint8_t* bytes, size_t count) {
  // A short signature may already be told; a longer one (WebP's) not yet.
  const PicCodec* codec = codecFor(bytes, count < PIC_DETECT_BYTES ? count : PIC_DETECT_BYTES);
  if (codec == nullptr) {
    return count < PIC_DETECT_BYTES ? -1 : static_cast<int64_t>(count);
  }
  return codec->promise(bytes, count);
}

bool picStartInput(PicReadFn read, void* user, const void* prefix, size_t prefixLength, uint8_t** start, size_t* length,
                   bool* ended, const PicCodec** codec, PicError* error) {
  size_t size = prefixLength > PIC_DETECT_BYTES ? prefixLength : PIC_DETECT_BYTES;
  uint8_t* bytes = static_cast<uint8_t*>(malloc(size));
  if (!bytes) {
    return picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
  }
  if (prefixLength) {
    memcpy(bytes, prefix, prefixLength);
  }
  size_t have = prefixLength;
  *ended = false;
  while (have < PIC_DETECT_BYTES) {
    size_t got = read(user, bytes + have, PIC_DETECT_BYTES - have);
    if (got == PIC_READ_FAILED) {
      free(bytes);
      return picFail(error, PIC_ERR_READ, "read error");
    }
    if (got == 0) {
      *ended = true;
      break;
    }
    have += got;
  }
  *codec = codecFor(bytes, have);
  if (*codec == nullptr) {
    if (have == 0) {
      free(bytes);
      return picFail(error, PIC_ERR_EMPTY_INPUT, "empty input: not a picture");
    }
    // The input is given up: more of it may be read to name what it is.
    uint8_t head[kNameBytes];
    size_t headBytes = have < kNameBytes ? have : kNameBytes;
    memcpy(head, bytes, headBytes);
    free(bytes);
    bool readFailed = false;
    while (headBytes == have && have < kNameBytes && !*ended) {
      const size_t got = read(user, head + have, kNameBytes - have);
      readFailed = got == PIC_READ_FAILED;
      *ended = readFailed || got == 0;
      have += *ended ? 0 : got;
      headBytes = have;
    }
    const std::string words =
        readFailed ? notAPicture(head, 0, 0, true, read, user) : notAPicture(head, headBytes, have, *ended, read, user);
    return picFail(error, PIC_ERR_NOT_PICTURE, "%s", words.c_str());
  }
  *start = bytes;
  *length = have;
  return true;
}

// The codec the first bytes picked, its own decoder, and the turn of its
// rows from the file's colours (null for sRGB's).
struct PicDecoder {
  const PicCodec* codec;
  void* state;
  PicColourTurn* colour;
};

PicDecoder* picDecoderOpen(PicReadFn read, void* user, const void* prefix, size_t prefixLength, const PicLimits* limits,
                           PicInfo* info, PicError* error) {
  return picDecoderOpenFrame(read, user, prefix, prefixLength, limits, 1, info, error);
}

PicDecoder* picDecoderOpenFrame(PicReadFn read, void* user, const void* prefix, size_t prefixLength,
                                const PicLimits* limits, uint32_t frame, PicInfo* info, PicError* error) {
  picClear(error);
  const PicLimits chosen = limits ? *limits : picDefaultLimits();
  uint8_t* start;
  size_t length;
  bool ended;
  const PicCodec* codec;
  if (!picStartInput(read, user, prefix, prefixLength, &start, &length, &ended, &codec, error)) {
    return nullptr;
  }
  PicDecoder* decoder = static_cast<PicDecoder*>(calloc(1, sizeof(PicDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  decoder->codec = codec;
  if (codec->openFrame != nullptr) {
    decoder->state = codec->openFrame(read, user, start, length, ended, chosen, frame, info, error);
  } else if (frame == 1) {
    decoder->state = codec->open(read, user, start, length, ended, chosen, info, error);
  } else {
    free(start);
    picFail(error, PIC_ERR_NO_SUCH_FRAME, "%s: no such frame (a %s holds one picture, not a frame %u)", codec->name,
            codec->name, frame);
  }
  if (!decoder->state) {
    free(decoder);
    return nullptr;
  }
  if (info->orientation < 1 || info->orientation > 8) info->orientation = 1;
  bool noMemory = false;
  decoder->colour = picColourOpen(info, &noMemory);
  if (noMemory) {
    picDecoderClose(decoder);
    picFail(error, PIC_ERR_NO_MEMORY, "%s: out of memory for its colour profile", codec->name);
    return nullptr;
  }
  return decoder;
}

bool picDecoderReadRow(PicDecoder* decoder, uint16_t* row, PicError* error) {
  if (!decoder->colour) {
    return decoder->codec->readRow(decoder->state, row, error);
  }
  if (!decoder->codec->readRow(decoder->state, picColourInput(decoder->colour), error)) {
    return false;
  }
  picColourRow(decoder->colour, row);
  return true;
}

bool picDecoderRewind(PicDecoder* decoder) {
  return decoder->codec->rewind != nullptr && decoder->codec->rewind(decoder->state);
}

PicPbmRest picDecoderRest(PicDecoder* decoder, int64_t inputLength, int64_t* count) {
  *count = 0;
  if (decoder->codec->rest == nullptr) {
    return PIC_PBM_NOTHING_MORE;
  }
  return decoder->codec->rest(decoder->state, inputLength, count);
}

void picDecoderClose(PicDecoder* decoder) {
  if (!decoder) {
    return;
  }
  picColourClose(decoder->colour);
  decoder->codec->close(decoder->state);
  free(decoder);
}
