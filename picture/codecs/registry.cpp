// The registry: every format the codecs read, one row each, in the order
// their first bytes are tried and their name endings are listed. A new
// format is its codec's file and a row here.
#include <cstdlib>
#include <cstring>
#include <string>

#include "pic_internal.h"

namespace {

const PicCodec* const kCodecs[] = {&kPicPngCodec, &kPicJpegCodec, &kPicNetpbmCodec};

const PicCodec* codecFor(const uint8_t* head, size_t n) {
  for (const PicCodec* codec : kCodecs) {
    if (codec->detect(head, n)) {
      return codec;
    }
  }
  return nullptr;
}

// "not a PNG, JPEG or netpbm picture": the registry's names.
std::string notAPicture() {
  std::string text = "not a ";
  const size_t count = sizeof kCodecs / sizeof kCodecs[0];
  for (size_t i = 0; i < count; i++) {
    if (i > 0) {
      text += i + 1 == count ? " or " : ", ";
    }
    text += kCodecs[i]->name;
  }
  return text + " picture";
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
  if (count < PIC_DETECT_BYTES) {
    return -1;
  }
  const PicCodec* codec = codecFor(bytes, count);
  if (codec == nullptr) {
    return static_cast<int64_t>(count);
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
    free(bytes);
    if (have == 0) {
      return picFail(error, PIC_ERR_EMPTY_INPUT, "empty input: not a picture");
    }
    return picFail(error, PIC_ERR_NOT_PICTURE, "%s", notAPicture().c_str());
  }
  *start = bytes;
  *length = have;
  return true;
}

// The codec the first bytes picked, and its own decoder.
struct PicDecoder {
  const PicCodec* codec;
  void* state;
};

PicDecoder* picDecoderOpen(PicReadFn read, void* user, const void* prefix, size_t prefixLength, const PicLimits* limits,
                           PicInfo* info, PicError* error) {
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
  decoder->state = codec->open(read, user, start, length, ended, chosen, info, error);
  if (!decoder->state) {
    free(decoder);
    return nullptr;
  }
  return decoder;
}

bool picDecoderReadRow(PicDecoder* decoder, uint16_t* row, PicError* error) {
  return decoder->codec->readRow(decoder->state, row, error);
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
  decoder->codec->close(decoder->state);
  free(decoder);
}
