// GIF without a library, the same on every platform: the logical screen
// with one frame on it as a viewer shows it, transparent where the frame
// leaves it so. The first frame, when not interlaced, streams a row at a
// time; an interlaced one, or a later frame composited over the frames
// before it, is drawn on the screen held whole (RGBA, within
// PicLimits.maxBufferBytes). The screen starts transparent, and disposal 2
// clears a frame's area to transparent, as browsers do (the screen's
// background colour is not used). The registry's GIF codec.
#include <cstdlib>
#include <cstring>

#include "pic_internal.h"

namespace {

enum : unsigned { kMaxCodes = 4096, kMaxCodeSize = 12 };

// One frame's LZW data, decoded as the pixels are asked for.
struct Lzw {
  unsigned minSize;
  unsigned codeSize;
  unsigned clear;  // the clear code; the end code follows it
  unsigned next;   // the next code the table gives
  int previous;    // the last code, -1 just after a clear
  uint32_t bits;
  unsigned bitCount;
  unsigned blockLeft;  // bytes of the sub-block under way
  bool blocksEnded;    // its zero-length block is read
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];
  unsigned stacked;  // a string's pixels still to give, last first
  uint8_t stack[kMaxCodes + 1];
};

struct Frame {
  uint32_t left, top, width, height;
  bool interlaced;
  int transparent;  // the index that leaves the screen as it is; -1 none
  unsigned disposal;
  unsigned colours;
  uint8_t palette[256][3];
};

}  // namespace

struct GifDecoder {
  PicReader input;
  PicInfo info;
  Frame frame;       // the frame delivered when it streams
  uint8_t* indices;  // one frame row
  uint8_t* screen;   // held: width x height RGBA
  uint8_t* saved;    // held: the screen before a frame of disposal 3
  uint32_t nextRow;
  uint32_t frameRows;  // of the streamed frame, decoded so far
  bool failed;
  PicError firstError;
  unsigned globalColours;
  uint8_t globalPalette[256][3];
  Lzw lzw;
};

namespace {

bool detect(const uint8_t* head, size_t n) {
  return n >= 6 && (!memcmp(head, "GIF87a", 6) || !memcmp(head, "GIF89a", 6));
}

// Frames past the first are not announced: a stream is copied up to the
// most any compressed picture may take, or no further than the screen's
// header when the screen is past the pixel limit.
int64_t promise(const uint8_t* bytes, size_t count) {
  if (count < 10) return -1;
  const uint64_t width = picLittle16(bytes + 6);
  const uint64_t height = picLittle16(bytes + 8);
  return width * height > PIC_DEFAULT_MAX_PIXELS ? picPlainRoom(width, height, 1) : kPicMostCompressedStream;
}

bool truncated(const GifDecoder* decoder, PicError* error) {
  return picReaderFail(decoder->input, "GIF", "early", error);
}

// A colour table of 2^(size + 1) entries.
bool readPalette(GifDecoder* decoder, unsigned size, uint8_t (*palette)[3], unsigned* colours, PicError* error) {
  *colours = 2u << size;
  const size_t bytes = size_t(*colours) * 3;
  return picReaderTake(&decoder->input, palette, bytes) == bytes || truncated(decoder, error);
}

// Passes over sub-blocks up to their zero-length end.
bool skipBlocks(GifDecoder* decoder, PicError* error) {
  for (;;) {
    const int length = picReaderByte(&decoder->input);
    if (length < 0) return truncated(decoder, error);
    if (length == 0) return true;
    if (!picReaderSkip(&decoder->input, unsigned(length))) return truncated(decoder, error);
  }
}

void lzwStart(Lzw* lzw, unsigned minSize) {
  lzw->minSize = minSize;
  lzw->clear = 1u << minSize;
  lzw->codeSize = minSize + 1;
  lzw->next = lzw->clear + 2;
  lzw->previous = -1;
  lzw->bits = 0;
  lzw->bitCount = 0;
  lzw->blockLeft = 0;
  lzw->blocksEnded = false;
  lzw->stacked = 0;
  for (unsigned code = 0; code < lzw->clear; code++) {
    lzw->suffix[code] = uint8_t(code);
    lzw->first[code] = uint8_t(code);
  }
}

// The next code, or -1 where the data ends (the input, or its blocks).
int lzwCode(GifDecoder* decoder) {
  Lzw* lzw = &decoder->lzw;
  while (lzw->bitCount < lzw->codeSize) {
    if (lzw->blockLeft == 0) {
      const int length = lzw->blocksEnded ? 0 : picReaderByte(&decoder->input);
      if (length <= 0) {
        lzw->blocksEnded = true;
        return -1;
      }
      lzw->blockLeft = unsigned(length);
    }
    const int byte = picReaderByte(&decoder->input);
    if (byte < 0) {
      lzw->blocksEnded = true;
      return -1;
    }
    lzw->blockLeft--;
    lzw->bits |= uint32_t(byte) << lzw->bitCount;
    lzw->bitCount += 8;
  }
  const int code = int(lzw->bits & ((1u << lzw->codeSize) - 1));
  lzw->bits >>= lzw->codeSize;
  lzw->bitCount -= lzw->codeSize;
  return code;
}

bool damaged(GifDecoder* decoder, const char* why, PicError* error) {
  if (decoder->input.ended || decoder->input.failed) return truncated(decoder, error);
  return picFail(error, PIC_ERR_DAMAGED, "GIF: damaged image data (%s)", why);
}

// The next count pixels of the frame into out.
bool lzwPixels(GifDecoder* decoder, uint8_t* out, size_t count, PicError* error) {
  Lzw* lzw = &decoder->lzw;
  for (size_t done = 0; done < count;) {
    while (lzw->stacked > 0 && done < count) out[done++] = lzw->stack[--lzw->stacked];
    if (done == count) break;
    const int read = lzwCode(decoder);
    if (read < 0) return damaged(decoder, "the frame's data ends before its last pixel", error);
    const unsigned code = unsigned(read);
    if (code == lzw->clear) {
      lzw->codeSize = lzw->minSize + 1;
      lzw->next = lzw->clear + 2;
      lzw->previous = -1;
      continue;
    }
    if (code == lzw->clear + 1) return damaged(decoder, "the frame's end code comes before its last pixel", error);
    if (lzw->previous < 0) {
      if (code > lzw->clear) return damaged(decoder, "a code past the table", error);
      lzw->stack[lzw->stacked++] = uint8_t(code);
      lzw->previous = int(code);
      continue;
    }
    const unsigned previous = unsigned(lzw->previous);
    unsigned walk = code;
    if (code == lzw->next) {
      // The string the code is about to name: the last one and its first pixel.
      lzw->stack[lzw->stacked++] = lzw->first[previous];
      walk = previous;
    } else if (code > lzw->next) {
      return damaged(decoder, "a code past the table", error);
    }
    const uint8_t head = lzw->first[walk];
    while (walk >= lzw->clear) {
      lzw->stack[lzw->stacked++] = lzw->suffix[walk];
      walk = lzw->prefix[walk];
    }
    lzw->stack[lzw->stacked++] = uint8_t(walk);
    if (lzw->next < kMaxCodes) {
      lzw->prefix[lzw->next] = uint16_t(previous);
      lzw->suffix[lzw->next] = head;
      lzw->first[lzw->next] = lzw->first[previous];
      lzw->next++;
      if (lzw->next == (1u << lzw->codeSize) && lzw->codeSize < kMaxCodeSize) lzw->codeSize++;
    }
    lzw->previous = int(code);
  }
  return true;
}

// Passes over what is left of the frame's data.
bool lzwFinish(GifDecoder* decoder, PicError* error) {
  Lzw* lzw = &decoder->lzw;
  if (lzw->blocksEnded) return true;
  if (!picReaderSkip(&decoder->input, lzw->blockLeft)) return truncated(decoder, error);
  return skipBlocks(decoder, error);
}

// The frame row an interlaced frame stores nth: rows 0, 8, 16, ..., then
// 4, 12, ..., then 2, 6, ..., then 1, 3, ....
uint32_t interlacedRow(uint32_t nth, uint32_t height) {
  const uint32_t passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : passes) {
    const uint32_t rows = height > pass[0] ? (height - pass[0] + pass[1] - 1) / pass[1] : 0;
    if (nth < rows) return pass[0] + nth * pass[1];
    nth -= rows;
  }
  return height;
}

// The image descriptor after its separator, its colour table and the
// data's code size; the LZW decoder is started on the data.
bool readFrame(GifDecoder* decoder, int transparent, unsigned disposal, Frame* frame, PicError* error) {
  uint8_t descriptor[9];
  if (picReaderTake(&decoder->input, descriptor, 9) != 9) return truncated(decoder, error);
  frame->left = picLittle16(descriptor);
  frame->top = picLittle16(descriptor + 2);
  frame->width = picLittle16(descriptor + 4);
  frame->height = picLittle16(descriptor + 6);
  frame->interlaced = descriptor[8] & 0x40;
  frame->transparent = transparent;
  frame->disposal = disposal;
  if (descriptor[8] & 0x80) {
    if (!readPalette(decoder, descriptor[8] & 7, frame->palette, &frame->colours, error)) return false;
  } else if (decoder->globalColours > 0) {
    frame->colours = decoder->globalColours;
    memcpy(frame->palette, decoder->globalPalette, sizeof frame->palette);
  } else {
    return picFail(error, PIC_ERR_BAD_HEADER, "GIF: bad header (a frame without a colour table)");
  }
  // Indices past the table read as opaque black, as a PNG's past its palette.
  memset(frame->palette + frame->colours, 0, sizeof frame->palette - frame->colours * 3);
  if (uint64_t(frame->width) * frame->height > PIC_DEFAULT_MAX_PIXELS) {
    return picCheckPixels(PicLimits{PIC_DEFAULT_MAX_PIXELS, 0}, frame->width, frame->height, "GIF", error);
  }
  const int minSize = picReaderByte(&decoder->input);
  if (minSize < 0) return truncated(decoder, error);
  if (minSize < 1 || minSize > 8) {
    return picFail(error, PIC_ERR_BAD_HEADER, "GIF: bad header (an LZW code size of %d)", minSize);
  }
  lzwStart(&decoder->lzw, unsigned(minSize));
  return true;
}

// Draws the frame's pixels on the held screen, over what is there, and
// passes over the rest of its data; rows below the screen are not decoded.
bool drawFrame(GifDecoder* decoder, const Frame& frame, PicError* error) {
  const uint32_t width = decoder->info.width;
  const uint32_t height = decoder->info.height;
  uint32_t rowsLeft = frame.top >= height || frame.left >= width ? 0 : frame.height;
  if (rowsLeft > height - frame.top) rowsLeft = height - frame.top;
  for (uint32_t nth = 0; rowsLeft > 0 && nth < frame.height; nth++) {
    if (!lzwPixels(decoder, decoder->indices, frame.width, error)) return false;
    const uint32_t y = frame.top + (frame.interlaced ? interlacedRow(nth, frame.height) : nth);
    if (y >= height) continue;
    rowsLeft--;
    uint8_t* pixel = decoder->screen + (size_t(y) * width + frame.left) * 4;
    const uint32_t shown = frame.width < width - frame.left ? frame.width : width - frame.left;
    for (uint32_t x = 0; x < shown; x++, pixel += 4) {
      const unsigned index = decoder->indices[x];
      if (int(index) == frame.transparent) continue;
      memcpy(pixel, frame.palette[index], 3);
      pixel[3] = 255;
    }
  }
  return lzwFinish(decoder, error);
}

// What a frame's disposal leaves for the next: its area cleared, or the
// screen as it was before it.
void dispose(GifDecoder* decoder, const Frame& frame) {
  const uint32_t width = decoder->info.width;
  const uint32_t height = decoder->info.height;
  if (frame.disposal == 3) {
    memcpy(decoder->screen, decoder->saved, size_t(width) * height * 4);
  } else if (frame.disposal == 2 && frame.left < width) {
    const uint32_t shown = frame.width < width - frame.left ? frame.width : width - frame.left;
    for (uint32_t y = frame.top; y < height && y - frame.top < frame.height; y++) {
      memset(decoder->screen + (size_t(y) * width + frame.left) * 4, 0, size_t(shown) * 4);
    }
  }
}

void closeDecoder(void* state) {
  GifDecoder* decoder = static_cast<GifDecoder*>(state);
  if (!decoder) return;
  picReaderFree(&decoder->input);
  free(decoder->indices);
  free(decoder->screen);
  free(decoder->saved);
  free(decoder);
}

// Holds the screen, transparent, and the frame rows' room.
bool holdScreen(GifDecoder* decoder, const PicLimits& limits, PicError* error) {
  const uint64_t bytes = uint64_t(decoder->info.width) * decoder->info.height * 4;
  if (!picCheckBuffer(limits, bytes, "GIF", error)) return false;
  decoder->screen = static_cast<uint8_t*>(calloc(size_t(bytes), 1));
  if (!decoder->screen) return picFail(error, PIC_ERR_NO_MEMORY, "GIF: out of memory");
  decoder->info.bufferBytes = bytes;
  return true;
}

// A frame of disposal 3 needs the screen as it was kept beside it.
bool saveScreen(GifDecoder* decoder, const PicLimits& limits, PicError* error) {
  const uint64_t bytes = decoder->info.bufferBytes;
  if (!decoder->saved) {
    if (!picCheckBuffer(limits, bytes * 2, "GIF", error)) return false;
    decoder->saved = static_cast<uint8_t*>(malloc(size_t(bytes)));
    if (!decoder->saved) return picFail(error, PIC_ERR_NO_MEMORY, "GIF: out of memory");
    decoder->info.bufferBytes = bytes * 2;
  }
  memcpy(decoder->saved, decoder->screen, size_t(bytes));
  return true;
}

// The blocks up to the wanted frame's data: frames before it drawn on the
// held screen, extensions passed over but for the graphic control that
// gives the next frame its transparency and disposal.
bool findFrame(GifDecoder* decoder, const PicLimits& limits, uint32_t wanted, PicError* error) {
  int transparent = -1;
  unsigned disposal = 0;
  for (uint32_t frames = 0;;) {
    const int block = picReaderByte(&decoder->input);
    if (block == 0x3b || (block < 0 && !decoder->input.failed && frames > 0)) {
      // The trailer, or the end of a file whose frames are all there.
      return picFail(error, PIC_ERR_NO_SUCH_FRAME, "GIF: no such frame (the file holds %u, not a frame %u)", frames,
                     wanted);
    }
    if (block < 0) return truncated(decoder, error);
    if (block == 0x21) {
      const int label = picReaderByte(&decoder->input);
      if (label == 0xf9) {
        const int size = picReaderByte(&decoder->input);
        uint8_t control[4];
        if (size < 0 || picReaderTake(&decoder->input, control, 4) != 4) return truncated(decoder, error);
        if (size < 4)
          return picFail(error, PIC_ERR_BAD_HEADER, "GIF: bad header (a graphic control of %d bytes)", size);
        if (!picReaderSkip(&decoder->input, unsigned(size - 4))) return truncated(decoder, error);
        disposal = (control[0] >> 2) & 7;
        transparent = control[0] & 1 ? int(control[3]) : -1;
      } else if (label < 0) {
        return truncated(decoder, error);
      }
      if (!skipBlocks(decoder, error)) return false;
      continue;
    }
    if (block != 0x2c) {
      return picFail(error, PIC_ERR_BAD_HEADER, "GIF: bad header (a block of type 0x%02x)", unsigned(block));
    }
    frames++;
    Frame& frame = decoder->frame;
    if (!readFrame(decoder, transparent, disposal, &frame, error)) return false;
    free(decoder->indices);
    decoder->indices = static_cast<uint8_t*>(malloc(frame.width + 1));
    if (!decoder->indices) return picFail(error, PIC_ERR_NO_MEMORY, "GIF: out of memory");
    if (frames == wanted && !decoder->screen && !frame.interlaced) return true;
    if (!decoder->screen && !holdScreen(decoder, limits, error)) return false;
    if (frames < wanted && frame.disposal == 3 && !saveScreen(decoder, limits, error)) return false;
    if (!drawFrame(decoder, frame, error)) return false;
    if (frames == wanted) return true;
    dispose(decoder, frame);
    transparent = -1;
    disposal = 0;
  }
}

void* openFrame(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                uint32_t wanted, PicInfo* info, PicError* error) {
  GifDecoder* decoder = static_cast<GifDecoder*>(calloc(1, sizeof(GifDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "GIF: out of memory");
    return nullptr;
  }
  picReaderStart(&decoder->input, read, user, start, length, ended);
  uint8_t screen[13];
  bool opened = picReaderTake(&decoder->input, screen, 13) == 13 || truncated(decoder, error);
  PicInfo& made = decoder->info;
  made.format = PIC_FORMAT_GIF;
  made.width = opened ? picLittle16(screen + 6) : 0;
  made.height = opened ? picLittle16(screen + 8) : 0;
  made.maxval = 255;
  opened = opened && picCheckPixels(limits, made.width, made.height, "GIF", error);
  if (opened && (screen[10] & 0x80)) {
    opened = readPalette(decoder, screen[10] & 7, decoder->globalPalette, &decoder->globalColours, error);
  }
  if (opened && wanted == 0) {
    opened = picFail(error, PIC_ERR_NO_SUCH_FRAME, "GIF: no such frame (frame 1 is the first)");
  }
  opened = opened && findFrame(decoder, limits, wanted, error);
  if (!opened) {
    closeDecoder(decoder);
    return nullptr;
  }
  const Frame& frame = decoder->frame;
  if (decoder->screen) {
    made.channels = 3;
    for (size_t i = 3; i < size_t(made.width) * made.height * 4; i += 4) {
      if (decoder->screen[i] != 255) {
        made.channels = 4;
        break;
      }
    }
  } else {
    const bool covers = frame.left == 0 && frame.top == 0 && frame.width >= made.width && frame.height >= made.height;
    made.channels = covers && frame.transparent < 0 ? 3 : 4;
  }
  made.interlaced = frame.interlaced;
  *info = made;
  return decoder;
}

void* openFirst(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                PicInfo* info, PicError* error) {
  return openFrame(read, user, start, length, ended, limits, 1, info, error);
}

// The screen's next row, where the streamed frame's row is decoded in turn.
bool streamRow(GifDecoder* decoder, uint16_t* row, PicError* error) {
  const Frame& frame = decoder->frame;
  const uint32_t width = decoder->info.width;
  const unsigned channels = decoder->info.channels;
  const uint32_t y = decoder->nextRow;
  if (channels == 4) memset(row, 0, size_t(width) * 4 * sizeof(uint16_t));
  if (y < frame.top || y - frame.top >= frame.height) return true;
  if (!lzwPixels(decoder, decoder->indices, frame.width, error)) return false;
  if (frame.left >= width) return true;
  const uint32_t shown = frame.width < width - frame.left ? frame.width : width - frame.left;
  uint16_t* pixel = row + size_t(frame.left) * channels;
  for (uint32_t x = 0; x < shown; x++, pixel += channels) {
    const unsigned index = decoder->indices[x];
    if (int(index) == frame.transparent) continue;
    const uint8_t* colour = frame.palette[index];
    pixel[0] = colour[0];
    pixel[1] = colour[1];
    pixel[2] = colour[2];
    if (channels == 4) pixel[3] = 255;
  }
  return true;
}

bool readRow(void* state, uint16_t* row, PicError* error) {
  GifDecoder* decoder = static_cast<GifDecoder*>(state);
  if (decoder->failed) return picFailAgain(error, decoder->firstError);
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "GIF: all %u rows are read", decoder->info.height);
  }
  if (decoder->screen) {
    const uint32_t width = decoder->info.width;
    const unsigned channels = decoder->info.channels;
    const uint8_t* pixel = decoder->screen + size_t(decoder->nextRow) * width * 4;
    for (uint32_t x = 0; x < width; x++, pixel += 4) {
      for (unsigned c = 0; c < channels; c++) row[size_t(x) * channels + c] = pixel[c];
    }
  } else if (!streamRow(decoder, row, &decoder->firstError)) {
    decoder->failed = true;
    return picFailAgain(error, decoder->firstError);
  }
  decoder->nextRow++;
  return true;
}

// A held screen gives its rows again; a streamed frame is read again.
bool startAgain(void* state) {
  GifDecoder* decoder = static_cast<GifDecoder*>(state);
  if (!decoder->screen || decoder->failed) return false;
  decoder->nextRow = 0;
  return true;
}

}  // namespace

const char* const kGifEndings[] = {".gif", nullptr};

extern const PicCodec kPicGifCodec = {PIC_FORMAT_GIF, "GIF",        kGifEndings, detect,  promise,  openFirst,
                                      readRow,        closeDecoder, startAgain,  nullptr, openFrame};
