#include "picturein.h"

#include "files.h"
#include "messages.h"
#include "pbm.h"

namespace {

// A stream's copy takes what the picture's header promises, the codec's to
// say, and as much more as a PBM's: what follows a netpbm picture is named.
int64_t picturePromise(void* user, const uint8_t* bytes, size_t count) {
  (void)user;
  return picStreamPromise(bytes, count);
}

size_t readAt(void* user, void* buffer, size_t count) {
  PictureInput* input = static_cast<PictureInput*>(user);
  const int64_t got = fioReadSomeAt(input->file, buffer, count, input->offset, &input->readError);
  if (got < 0) {
    input->readFailed = true;
    return PIC_READ_FAILED;
  }
  input->offset += got;
  return static_cast<size_t>(got);
}

void closeDecoder(PictureInput* input) {
  picDecoderClose(input->decoder);
  input->decoder = nullptr;
}

// A pass of the decoder over the picture from its first row: the last
// pass's decoder starts again where it holds the whole picture (a JPEG of
// several scans), so that such a picture is decoded once for both passes;
// any other is opened again from the file's start.
bool openPass(void* user, PicSourceFormat* format, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->decoder == nullptr || !picDecoderRewind(input->decoder)) {
    closeDecoder(input);
    input->offset = 0;
    input->readFailed = false;
    input->decoder = picDecoderOpen(readAt, input, nullptr, 0, nullptr, &input->info, &input->decodeError);
  }
  if (input->decoder == nullptr) {
    *error = input->readFailed ? input->readError : input->decodeError.message;
    return false;
  }
  format->width = static_cast<int32_t>(input->info.width);
  format->height = static_cast<int32_t>(input->info.height);
  format->channels = static_cast<int>(input->info.channels);
  format->maxval = input->info.maxval;
  return true;
}

bool readRow(void* user, uint16_t* samples) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (picDecoderReadRow(input->decoder, samples, &input->decodeError)) return true;
  input->failure = input->readFailed ? input->readError : input->decodeError.message;
  return false;
}

// The decoder stays for the next pass to start again from; the release
// closes it.
void closePass(void* user) { (void)user; }

std::string passFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

bool beginSource(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error) {
  PictureInput* input = static_cast<PictureInput*>(user);
  input->file = file;
  input->length = length;
  const PicPassSource source = {input, openPass, readRow, closePass, passFailure};
  if (!picRowsStart(source, input->options, &input->rows, error)) return false;
  input->started = true;
  *width = input->rows.width;
  *height = input->rows.height;
  return true;
}

bool sourceRow(void* user, int32_t y, uint8_t* row) {
  PictureInput* input = static_cast<PictureInput*>(user);
  return picRowsNext(&input->rows, y, row);
}

std::string sourceFailure(void* user) { return static_cast<PictureInput*>(user)->failure; }

// A netpbm file's second image or other bytes after the rows, named as
// frompbm names them.
std::string leftOver(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->decoder == nullptr) return std::string();
  int64_t left = 0;
  const PicPbmRest rest = picDecoderRest(input->decoder, input->length, &left);
  return toolRestNote(rest, left);
}

void releaseSource(void* user) {
  PictureInput* input = static_cast<PictureInput*>(user);
  if (input->started) picRowsEnd(&input->rows);
  closeDecoder(input);
  delete input;
}

}  // namespace

ToolRowSource pictureSource(const ToolOptions& options) {
  PictureInput* input = new PictureInput();
  input->options = options.tone;
  input->file = FIO_NO_FILE;
  input->length = -1;
  input->offset = 0;
  input->readFailed = false;
  input->decoder = nullptr;
  input->started = false;
  return ToolRowSource{"a picture", input,        FioStreamLimit{picturePromise, nullptr, kPbmStreamAllowance},
                       beginSource, sourceRow,    sourceFailure,
                       leftOver,    releaseSource};
}
