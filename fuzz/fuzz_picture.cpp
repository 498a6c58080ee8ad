// Fuzz target: a picture file to WBMP as the host does it. The first bytes
// choose the tone options and how the reader behaves (picture_script.h);
// the rest is the file, read through an in-memory callback that starts
// again from the first byte for each pass. Detection, the decoder, the
// host's scan-then-convert and a real save through the filter run in
// process, and each input is checked for: a clean false with a message and
// nothing open on failure; the size picToneOutputSize gives; zero padding
// bits in every row; a file holding exactly the rows made; the same rows
// for a two-colour picture whatever the dither, and their complement when
// inverted; a clean kernel; for a PBM, the same rows from the PBM reader
// as from the decoder; and black, white and red planes of the picture with
// no pixel inked in both.
#include <algorithm>
#include <cstring>

#include "fuzz_common.h"
#include "palette.h"
#include "pic_codecs.h"
#include "picture_script.h"
#include "rows.h"
#include "testhost.h"

namespace {

// Larger outputs are pulled without a save: the test host's bitmap holds
// the whole picture.
const uint64_t kSaveMaxPixels = uint64_t(1) << 20;
// Two-colour reruns stay within this many output bytes per run.
const size_t kRerunMaxBytes = size_t(64) << 10;
const int32_t kRowFailure = -5;

struct MemoryPicture {
  const uint8_t* data;
  size_t size;
  const PictureScript* script;
  size_t offset;
  uint32_t reads;  // over every pass
  bool faultFired;
  PicDecoder* decoder;
  PicDecoder* held;  // the last pass's, for the next to start again from, as the tool does
  PicInfo info;
  PicError error;
  int opens;
  int closes;
  bool passOpen;
  int32_t rowsThisPass;
  bool haveFormat;
  PicInfo firstInfo;
  PicSourceFormat format;
  std::string failure;
};

MemoryPicture memoryPicture(const uint8_t* data, size_t size, const PictureScript* script) {
  MemoryPicture picture{};
  picture.data = data;
  picture.size = size;
  picture.script = script;
  return picture;
}

size_t readBytes(void* user, void* buffer, size_t count) {
  MemoryPicture* picture = static_cast<MemoryPicture*>(user);
  FUZZ_CHECK(picture->offset <= picture->size);
  picture->reads += 1;
  if (picture->reads == picture->script->failRead) {
    picture->faultFired = true;
    return PIC_READ_FAILED;
  }
  size_t n = std::min(count, picture->size - picture->offset);
  if (picture->script->readChunk != 0) n = std::min(n, picture->script->readChunk);
  if (n != 0) std::memcpy(buffer, picture->data + picture->offset, n);
  picture->offset += n;
  return n;
}

bool sameInfo(const PicInfo& a, const PicInfo& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height && a.channels == b.channels &&
         a.maxval == b.maxval && a.bilevel == b.bilevel && a.interlaced == b.interlaced;
}

bool openPass(void* user, PicSourceFormat* format, std::string* error) {
  MemoryPicture* picture = static_cast<MemoryPicture*>(user);
  FUZZ_CHECK(!picture->passOpen && picture->decoder == nullptr);
  std::memset(&picture->error, 0, sizeof(picture->error));
  if (picture->held != nullptr && picDecoderRewind(picture->held)) {
    picture->decoder = picture->held;
  } else {
    picDecoderClose(picture->held);
    // Every other pass hands over the bytes a caller read to detect the
    // format, as a caller that looked first does.
    const size_t prefix = picture->opens % 2 == 1 ? std::min<size_t>(picture->size, PIC_DETECT_BYTES) : 0;
    picture->offset = prefix;
    picture->decoder = picDecoderOpen(readBytes, picture, prefix ? picture->data : nullptr, prefix,
                                      &picture->script->limits, &picture->info, &picture->error);
  }
  picture->held = nullptr;
  if (picture->decoder == nullptr) {
    FUZZ_CHECK(picture->error.message[0] != 0);
    *error = picture->error.message;
    return false;
  }
  const PicInfo& info = picture->info;
  FUZZ_CHECK(info.format != PIC_FORMAT_UNKNOWN);
  FUZZ_CHECK(info.format == picDetect(picture->data, std::min<size_t>(picture->size, PIC_DETECT_BYTES)));
  FUZZ_CHECK(info.width >= 1 && info.height >= 1 && info.channels >= 1 && info.channels <= 4);
  // Samples of the other formats are 8 or 16 bits; netpbm's maxval is the file's.
  FUZZ_CHECK(info.format == PIC_FORMAT_NETPBM ? info.maxval >= 1 && info.maxval <= 65535
                                              : info.maxval == 255 || info.maxval == 65535);
  FUZZ_CHECK(uint64_t(info.width) * info.height <= picture->script->limits.maxPixels);
  FUZZ_CHECK(info.bufferBytes <= picture->script->limits.maxBufferBytes);
  // The same bytes give the same picture on every pass.
  if (picture->haveFormat) {
    FUZZ_CHECK(sameInfo(info, picture->firstInfo));
  } else {
    picture->haveFormat = true;
    picture->firstInfo = info;
  }
  picture->opens += 1;
  picture->passOpen = true;
  picture->rowsThisPass = 0;
  format->width = static_cast<int32_t>(info.width);
  format->height = static_cast<int32_t>(info.height);
  format->channels = static_cast<int>(info.channels);
  format->maxval = info.maxval;
  picture->format = *format;
  return true;
}

bool readRow(void* user, uint16_t* samples) {
  MemoryPicture* picture = static_cast<MemoryPicture*>(user);
  FUZZ_CHECK(picture->passOpen);
  // Nothing asks for a row below the picture's last.
  FUZZ_CHECK(picture->rowsThisPass < picture->format.height);
  if (!picDecoderReadRow(picture->decoder, samples, &picture->error)) {
    FUZZ_CHECK(picture->error.message[0] != 0);
    picture->failure = picture->error.message;
    return false;
  }
  picture->rowsThisPass += 1;
  const size_t count = size_t(picture->format.width) * size_t(picture->format.channels);
  for (size_t i = 0; i < count; ++i) FUZZ_CHECK(samples[i] <= picture->format.maxval);
  return true;
}

void closePass(void* user) {
  MemoryPicture* picture = static_cast<MemoryPicture*>(user);
  FUZZ_CHECK(picture->passOpen);
  picture->held = picture->decoder;
  picture->decoder = nullptr;
  picture->closes += 1;
  picture->passOpen = false;
}

std::string failureOf(void* user) { return static_cast<MemoryPicture*>(user)->failure; }

PicPassSource sourceOf(MemoryPicture* picture) { return {picture, openPass, readRow, closePass, failureOf}; }

// What every conversion leaves behind, started or not, once the decoder
// held for another pass is freed.
void checkNothingOpen(MemoryPicture& picture, const PicRows& rows) {
  picDecoderClose(picture.held);
  picture.held = nullptr;
  FUZZ_CHECK(!picture.passOpen && picture.decoder == nullptr && picture.opens == picture.closes);
  FUZZ_CHECK(rows.tone == nullptr && !rows.open);
}

// The bits past the width of a packed row.
uint8_t paddingMask(int32_t width) {
  const int32_t used = width % 8;
  return used == 0 ? 0 : static_cast<uint8_t>(0xFF >> used);
}

// Pulls the next row and checks its padding.
bool pullRow(PicRows* rows, int32_t y, uint8_t* row) {
  const uint32_t bytes = rowBytesOf(rows->width);
  if (!picRowsNext(rows, y, row)) return false;
  FUZZ_CHECK((row[bytes - 1] & paddingMask(rows->width)) == 0);
  return true;
}

// Every row of a started conversion, through a real save when it is small
// enough; rows holds what was made, and the result says whether every row
// was. A failed row is a failed save with nothing of it in the file.
bool convertAll(PicRows* rows, bool save, Bytes* made) {
  const uint32_t bytes = rowBytesOf(rows->width);
  int32_t pulled = 0;
  bool failed = false;
  if (save) {
    static const std::string path = fuzzScratchFile("picture.wbmp");
    static const std::u16string name = fuzzWide(path);
    std::remove(path.c_str());
    SaveHost host(rows->width, rows->height, name);
    host.getRow = [&](int32_t y, uint8_t* row) {
      FUZZ_CHECK(y == pulled && !failed);
      if (!pullRow(rows, y, row)) {
        failed = true;
        return kRowFailure;
      }
      made->insert(made->end(), row, row + bytes);
      pulled += 1;
      return 1;
    };
    const int32_t result = host.save(fltSave);
    FUZZ_CHECK(result == (failed ? kRowFailure : FLT_OK));
    FUZZ_CHECK(overwrittenGuard(host.rowBuffer) < 0);
    FUZZ_CHECK(fuzzReadFile(path) == wbmpWithRows(rows->width, rows->height, *made));
    std::remove(path.c_str());
    fuzzCheckKernelClean();
  } else {
    Bytes row(bytes);
    for (int32_t y = 0; y < rows->height && !failed; ++y) {
      failed = !pullRow(rows, y, row.data());
      if (!failed) made->insert(made->end(), row.begin(), row.end());
    }
  }
  // Once every row is out there are no more, and a failed conversion
  // stays failed.
  Bytes extra(bytes);
  FUZZ_CHECK(!picToneRow(rows->tone, extra.data()));
  return !failed;
}

// A two-colour picture converted again with other options: the same rows
// (or their complement) whatever the dither.
void checkTwoColourRerun(const uint8_t* file, size_t size, const PictureScript& script, PicDither dither, bool invert,
                         const PicRows& first, const Bytes& expected) {
  PictureScript other = script;
  other.failRead = 0;
  other.options.dither = dither;
  other.options.invert = invert;
  MemoryPicture picture = memoryPicture(file, size, &other);
  PicRows rows;
  std::string error;
  FUZZ_CHECK(picRowsStart(sourceOf(&picture), other.options, &rows, &error));
  FUZZ_CHECK(rows.twoColours && rows.width == first.width && rows.height == first.height);
  Bytes made;
  FUZZ_CHECK(convertAll(&rows, false, &made));
  picRowsEnd(&rows);
  checkNothingOpen(picture, rows);
  if (invert == script.options.invert) {
    FUZZ_CHECK(made == expected);
  } else {
    const uint32_t bytes = rowBytesOf(first.width);
    for (size_t i = 0; i < made.size(); ++i) {
      const uint8_t mask = (i + 1) % bytes == 0 ? static_cast<uint8_t>(~paddingMask(first.width)) : 0xFF;
      FUZZ_CHECK(made[i] == static_cast<uint8_t>(~expected[i] & mask));
    }
  }
}

// The picture again as black, white and red planes, sized and fitted as
// the script says: every row of the size the tone converter gives, no more,
// the padding bits clear and no pixel inked (a 0 bit) in both planes.
void checkPlanes(const uint8_t* file, size_t size, const PictureScript& script, int32_t width, int32_t height) {
  PictureScript other = script;
  other.failRead = 0;
  MemoryPicture picture = memoryPicture(file, size, &other);
  const PicPassSource source = sourceOf(&picture);
  PicSourceFormat format;
  std::string error;
  FUZZ_CHECK(source.open(source.user, &format, &error));
  PicToneOptions options = script.options;
  options.dither = options.dither == PIC_DITHER_NONE ? PIC_DITHER_NONE : PIC_DITHER_FLOYD;
  options.invert = false;
  const char* why = nullptr;
  PicPlanes* planes =
      picPlanesCreate(&format, &options, picFindPalette(PIC_PALETTE_BWR), source.read, source.user, &why);
  FUZZ_CHECK(planes != nullptr);
  const uint32_t bytes = rowBytesOf(width);
  Bytes black(bytes), red(bytes);
  uint8_t* const out[PIC_PALETTE_PLANES] = {black.data(), red.data()};
  const uint8_t padding = paddingMask(width);
  for (int32_t y = 0; y < height; ++y) {
    FUZZ_CHECK(picPlanesRow(planes, out));
    for (uint32_t i = 0; i < bytes; ++i) {
      const uint8_t used = i + 1 == bytes ? static_cast<uint8_t>(~padding) : 0xFF;
      FUZZ_CHECK(((black[i] | red[i]) & used) == used);
    }
    FUZZ_CHECK((black[bytes - 1] & padding) == 0 && (red[bytes - 1] & padding) == 0);
  }
  FUZZ_CHECK(!picPlanesRow(planes, out));
  picPlanesDestroy(planes);
  source.close(source.user);
  picDecoderClose(picture.held);
}

// Bytes in memory as a reader's input, whole reads.
struct WholeBytes {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

size_t readWhole(void* user, void* buffer, size_t count) {
  WholeBytes* bytes = static_cast<WholeBytes*>(user);
  const size_t n = std::min(count, bytes->size - bytes->offset);
  if (n != 0) std::memcpy(buffer, bytes->data + bytes->offset, n);
  bytes->offset += n;
  return n;
}

// A PBM that the decoder reads whole, the PBM reader (the conversion of PBM
// alone) reads too, row for row: its stored bits are the decoder's samples
// inverted.
void checkPbmReaderAgrees(const uint8_t* file, size_t size) {
  WholeBytes forDecoder = {file, size, 0};
  PicInfo info;
  PicError error;
  PicDecoder* decoder = picDecoderOpen(readWhole, &forDecoder, nullptr, 0, nullptr, &info, &error);
  if (decoder == nullptr) return;
  std::vector<uint16_t> samples(info.width);
  Bytes expected;
  const uint32_t rowBytes = (info.width + 7) / 8;
  bool whole = true;
  for (uint32_t y = 0; y < info.height && whole; ++y) {
    whole = picDecoderReadRow(decoder, samples.data(), &error);
    Bytes row(rowBytes, 0);
    for (uint32_t x = 0; x < info.width; ++x) {
      if (samples[x] == 0) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
    }
    expected.insert(expected.end(), row.begin(), row.end());
  }
  picDecoderClose(decoder);
  if (!whole) return;
  WholeBytes forReader = {file, size, 0};
  uint32_t width = 0;
  uint32_t height = 0;
  PicPbmReader* reader = picPbmOpen(readWhole, &forReader, static_cast<int64_t>(size), &width, &height, &error);
  FUZZ_CHECK(reader != nullptr);
  FUZZ_CHECK(width == info.width && height == info.height);
  const uint8_t paddingBits = static_cast<uint8_t>(~paddingMask(static_cast<int32_t>(width)));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picPbmNextRow(reader, &error);
    FUZZ_CHECK(row != nullptr);
    const uint8_t* want = expected.data() + size_t(y) * rowBytes;
    FUZZ_CHECK(std::memcmp(row, want, rowBytes - 1) == 0);
    FUZZ_CHECK((row[rowBytes - 1] & paddingBits) == want[rowBytes - 1]);
  }
  FUZZ_CHECK(picPbmNextRow(reader, &error) == nullptr && error.status == PIC_ERR_NO_MORE_ROWS);
  picPbmClose(reader);
}

// A GIF's second and third frames, composited on the held screen: each
// gives the screen's rows, or fails cleanly with a message.
void checkLaterFrames(const uint8_t* file, size_t size, const PicLimits& limits) {
  for (uint32_t frame = 2; frame <= 3; ++frame) {
    WholeBytes whole = {file, size, 0};
    PicInfo info;
    PicError error{};
    PicDecoder* decoder = picDecoderOpenFrame(readWhole, &whole, nullptr, 0, &limits, frame, &info, &error);
    if (decoder == nullptr) {
      FUZZ_CHECK(error.status != PIC_OK && error.message[0] != 0);
      continue;
    }
    FUZZ_CHECK(info.format == PIC_FORMAT_GIF && (info.channels == 3 || info.channels == 4));
    FUZZ_CHECK(info.bufferBytes != 0 && info.bufferBytes <= limits.maxBufferBytes);
    std::vector<uint16_t> row(size_t(info.width) * info.channels);
    for (uint32_t y = 0; y < info.height; ++y) FUZZ_CHECK(picDecoderReadRow(decoder, row.data(), &error));
    FUZZ_CHECK(!picDecoderReadRow(decoder, row.data(), &error) && error.status == PIC_ERR_NO_MORE_ROWS);
    picDecoderClose(decoder);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PictureScript script = parsePictureScript(data, size);
  const size_t skip = std::min<size_t>(size, PICTURE_SCRIPT_FIXED_BYTES);
  const uint8_t* file = data + skip;
  const size_t fileSize = size - skip;
  const PicFormat detected = picDetect(file, std::min<size_t>(fileSize, PIC_DETECT_BYTES));
  // A GIF's screen and a BMP's RLE rows may announce far more pixels than
  // their few bytes hold, each made at the converter's pace: they are held
  // to the small limits, so that a run stays within the fuzzer's time.
  if (detected == PIC_FORMAT_GIF || detected == PIC_FORMAT_BMP) {
    script.limits.maxPixels = PICTURE_SMALL_MAX_PIXELS;
    script.limits.maxBufferBytes = PICTURE_SMALL_MAX_BUFFER;
  }

  if (detected == PIC_FORMAT_NETPBM && (file[1] == '1' || file[1] == '4')) checkPbmReaderAgrees(file, fileSize);
  if (detected == PIC_FORMAT_GIF) checkLaterFrames(file, fileSize, script.limits);

  MemoryPicture picture = memoryPicture(file, fileSize, &script);
  PicRows rows;
  std::string error;
  const bool started = picRowsStart(sourceOf(&picture), script.options, &rows, &error);
  const PicToneOptions& options = script.options;
  const bool optionsValid = pictureOptionsValid(options);
  if (!started) {
    FUZZ_CHECK(!error.empty());
    checkNothingOpen(picture, rows);
    picRowsEnd(&rows);  // safe again
    // A picture that opened and gave every row fails only on its options
    // or an output side beyond the largest.
    int32_t width = 0, height = 0;
    const char* why = nullptr;
    if (picture.haveFormat && !picture.faultFired && picture.failure.empty() && optionsValid) {
      FUZZ_CHECK(!picToneOutputSize(&picture.format, &options, &width, &height, &why));
    }
    return 0;
  }
  FUZZ_CHECK(detected != PIC_FORMAT_UNKNOWN);
  FUZZ_CHECK(optionsValid);
  // The scan pass and the conversion's pass, no more.
  FUZZ_CHECK(picture.opens == 2 && picture.closes == 1 && picture.passOpen && rows.open);
  int32_t width = 0, height = 0;
  const char* why = nullptr;
  FUZZ_CHECK(picToneOutputSize(&picture.format, &options, &width, &height, &why));
  FUZZ_CHECK(rows.width == width && rows.height == height);
  FUZZ_CHECK(width >= 1 && height >= 1 && width <= PIC_MAX_SIDE && height <= PIC_MAX_SIDE);
  if (options.outWidth != 0) FUZZ_CHECK(width == options.outWidth);
  if (options.outHeight != 0) FUZZ_CHECK(height == options.outHeight);
  if (options.outWidth == 0 && options.outHeight == 0) {
    FUZZ_CHECK(width == picture.format.width && height == picture.format.height);
  }
  // Two levels in the source are two colours at most after compositing;
  // exactly two are converted as they are, one alone as a tone.
  if (picture.firstInfo.bilevel) FUZZ_CHECK(rows.colours == 1 || rows.colours == 2);
  FUZZ_CHECK(!rows.twoColours || rows.colours == 2);

  Bytes made;
  const bool save = uint64_t(width) * uint64_t(height) <= kSaveMaxPixels;
  const bool complete = convertAll(&rows, save, &made);
  if (!complete) FUZZ_CHECK(picture.faultFired || !picture.failure.empty());
  picRowsEnd(&rows);
  checkNothingOpen(picture, rows);
  picRowsEnd(&rows);

  if (complete && made.size() <= kRerunMaxBytes) checkPlanes(file, fileSize, script, width, height);
  if (complete && rows.twoColours && made.size() <= kRerunMaxBytes) {
    for (size_t i = 0; i < kPicDithers.count; ++i) {
      const PicDither dither = static_cast<PicDither>(kPicDithers.rows[i].value);
      if (dither != options.dither) checkTwoColourRerun(file, fileSize, script, dither, options.invert, rows, made);
    }
    checkTwoColourRerun(file, fileSize, script, options.dither, !options.invert, rows, made);
  }
  return 0;
}
