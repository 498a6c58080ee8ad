// JPEG: decoding through libjpeg, linked in from its static archive on
// both platforms.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "pic_internal.h"

namespace {

struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
  PicStatus status;
  char message[JMSG_LENGTH_MAX];
};

enum : size_t { kJpegChunk = 64 * 1024 };

// Each scan of a multi-scan picture is decoded over all its blocks, so a
// small file of thousands of scans costs minutes. Encoders write 6 to 10
// (libjpeg's progressive script) or a few dozen; even one scan per
// coefficient and component of a CMYK picture, with no successive
// approximation, is 256.
enum : int { kJpegMostScans = 256 };

struct JpegSource {
  jpeg_source_mgr base;
  PicInput* input;
  JOCTET buffer[kJpegChunk];
};

// An ICC profile comes in pieces, one APP2 marker each, numbered 1 to
// their count (at most 255).
struct ProfilePieces {
  uint8_t* piece[255];
  uint16_t bytes[255];
  unsigned count;  // that the markers announce; 0 before the first
  size_t total;
  const char* broken;  // why the profile is not used, or null
};

struct JpegDecoder {
  PicInfo info;
  PicInput input;
  PicRowLayout layout;
  uint32_t nextRow;
  size_t rowBytes;
  uint8_t* row;    // one row as the library gives it
  uint8_t* start;  // picStartInput's bytes, which input hands out first
  bool failed;
  PicError firstError;
  bool started;
  bool buffered;  // all scans held as coefficients: a pass can start again
  jpeg_decompress_struct jpeg;
  JpegError jpegError;
  JpegSource* source;
  // The markers the header is described by, read by readApp.
  bool headerRead;
  bool sawExif;
  ProfilePieces pieces;
  uint8_t* profile;       // the pieces joined
  uint8_t marker[65535];  // one marker's bytes
};

void jpegErrorExit(j_common_ptr cinfo) {
  JpegError* failure = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, failure->message);
  failure->status = cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? PIC_ERR_NO_MEMORY : PIC_ERR_DAMAGED;
  longjmp(failure->jump, 1);
}

// Damaged data is an error, not a warning with made-up pixels: every
// corrupt-data warning (stray bytes before a marker, a bad Huffman code, a
// lost restart marker, a scan cut short) fails the picture with libjpeg's
// own words, as djpeg's exit status says.
void jpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) {
    jpegErrorExit(cinfo);
  }
}

void jpegInitSource(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr cinfo) {
  JpegSource* source = reinterpret_cast<JpegSource*>(cinfo->src);
  size_t got = picInputGet(source->input, source->buffer, kJpegChunk);
  if (got == 0) {
    JpegError* failure = reinterpret_cast<JpegError*>(cinfo->err);
    bool readFailed = source->input->failed;
    failure->status = readFailed ? PIC_ERR_READ : PIC_ERR_TRUNCATED;
    snprintf(failure->message, sizeof failure->message, "%s",
             readFailed ? "read error" : "truncated (the file ends early)");
    longjmp(failure->jump, 1);
  }
  source->base.next_input_byte = source->buffer;
  source->base.bytes_in_buffer = got;
  return TRUE;
}

void jpegSkip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* source = cinfo->src;
  while (count > long(source->bytes_in_buffer)) {
    count -= long(source->bytes_in_buffer);
    source->bytes_in_buffer = 0;
    jpegFill(cinfo);
  }
  if (count > 0) {
    source->next_input_byte += count;
    source->bytes_in_buffer -= size_t(count);
  }
}

void jpegTerm(j_decompress_ptr) {}

// A byte of the input; the source fails by longjmp, never by FALSE.
unsigned nextByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr* source = cinfo->src;
  if (source->bytes_in_buffer == 0) source->fill_input_buffer(cinfo);
  source->bytes_in_buffer--;
  return *source->next_input_byte++;
}

const uint8_t kExifName[6] = {'E', 'x', 'i', 'f', 0, 0};
const uint8_t kIccName[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

// An ICC piece: its number and count, then its bytes.
void takePiece(ProfilePieces* pieces, const uint8_t* body, size_t length) {
  if (pieces->broken) {
    return;
  }
  const unsigned number = length >= 2 ? body[0] : 0;
  const unsigned count = length >= 2 ? body[1] : 0;
  if (number == 0 || number > count || (pieces->count != 0 && count != pieces->count) ||
      pieces->piece[number - 1] != nullptr) {
    pieces->broken = "its ICC profile's markers are not numbered 1 to their count";
    return;
  }
  pieces->count = count;
  pieces->total += length - 2;
  if (pieces->total > kPicMostProfileBytes) {
    pieces->broken = "its ICC profile is larger than 1 MiB";
    return;
  }
  pieces->piece[number - 1] = static_cast<uint8_t*>(malloc(length - 2 > 0 ? length - 2 : 1));
  if (!pieces->piece[number - 1]) {
    pieces->broken = "there is no memory for its ICC profile";
    return;
  }
  memcpy(pieces->piece[number - 1], body + 2, length - 2);
  pieces->bytes[number - 1] = uint16_t(length - 2);
}

// APP1 and APP2: EXIF's orientation (the first EXIF marker's) and the
// ICC profile's pieces, kept while the header is read; any other is
// passed over, as libjpeg itself would.
boolean readApp(j_decompress_ptr cinfo) {
  JpegDecoder* decoder = static_cast<JpegDecoder*>(cinfo->client_data);
  const unsigned length = nextByte(cinfo) << 8 | nextByte(cinfo);
  if (length < 2) {
    ERREXIT(cinfo, JERR_BAD_LENGTH);
  }
  const size_t body = length - 2;
  for (size_t i = 0; i < body; i++) decoder->marker[i] = uint8_t(nextByte(cinfo));
  if (decoder->headerRead) {
    return TRUE;
  }
  const uint8_t* bytes = decoder->marker;
  if (cinfo->unread_marker == JPEG_APP0 + 1 && !decoder->sawExif && body >= 6 && !memcmp(bytes, kExifName, 6)) {
    decoder->sawExif = true;
    decoder->info.orientation = picExifOrientation(bytes + 6, body - 6);
  } else if (cinfo->unread_marker == JPEG_APP0 + 2 && body >= 12 && !memcmp(bytes, kIccName, 12)) {
    takePiece(&decoder->pieces, bytes + 12, body - 12);
  }
  return TRUE;
}

// The profile from its pieces, all of them, once the header is read.
void describeColours(JpegDecoder* decoder) {
  ProfilePieces* pieces = &decoder->pieces;
  decoder->headerRead = true;
  for (unsigned i = 0; i < pieces->count && !pieces->broken; i++) {
    if (!pieces->piece[i]) pieces->broken = "its ICC profile's markers are incomplete";
  }
  if (pieces->count != 0 && !pieces->broken) {
    decoder->profile = static_cast<uint8_t*>(malloc(pieces->total > 0 ? pieces->total : 1));
    if (!decoder->profile) pieces->broken = "there is no memory for its ICC profile";
  }
  if (pieces->broken) {
    picDescribeIgnored(&decoder->info.colour, pieces->broken);
  } else if (pieces->count != 0) {
    size_t at = 0;
    for (unsigned i = 0; i < pieces->count; i++) {
      memcpy(decoder->profile + at, pieces->piece[i], pieces->bytes[i]);
      at += pieces->bytes[i];
    }
    // A CMYK picture's profile would want the inks before they become RGB.
    if (decoder->layout.cmyk) {
      picDescribeIgnored(&decoder->info.colour, "its CMYK profile is not applied");
    } else {
      picDescribeProfile(&decoder->info.colour, decoder->profile, pieces->total);
    }
  }
  for (unsigned i = 0; i < pieces->count; i++) {
    free(pieces->piece[i]);
    pieces->piece[i] = nullptr;
  }
}

bool libraryFail(JpegDecoder* decoder, PicError* error) {
  return picFail(error, decoder->jpegError.status, "JPEG: %s", decoder->jpegError.message);
}

// The colour space asked of libjpeg, and the layout of what it gives.
void chooseColours(JpegDecoder* decoder) {
  jpeg_decompress_struct* jpeg = &decoder->jpeg;
  PicInfo& info = decoder->info;
  PicRowLayout& layout = decoder->layout;
  layout.bits = 8;
  switch (jpeg->jpeg_color_space) {
    case JCS_GRAYSCALE:
      jpeg->out_color_space = JCS_GRAYSCALE;
      layout.channels = 1;
      info.channels = 1;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      // libjpeg gives the stored values; files with Adobe's marker store
      // them inverted (255 is no ink).
      jpeg->out_color_space = JCS_CMYK;
      layout.channels = 4;
      info.channels = 3;
      layout.cmyk = true;
      layout.inverted = jpeg->saw_Adobe_marker != 0;
      break;
    default:
      jpeg->out_color_space = JCS_RGB;
      layout.channels = 3;
      info.channels = 3;
      break;
  }
}

// All coefficients of a progressive picture: one block of 64 shorts per 8 x 8.
uint64_t coefficientBytes(const jpeg_decompress_struct* jpeg) {
  uint64_t bytes = 0;
  for (int c = 0; c < jpeg->num_components; c++) {
    const jpeg_component_info* component = &jpeg->comp_info[c];
    uint64_t blocksWide = (uint64_t(jpeg->image_width) * component->h_samp_factor + 8 * jpeg->max_h_samp_factor - 1) /
                          (8 * jpeg->max_h_samp_factor);
    uint64_t blocksHigh = (uint64_t(jpeg->image_height) * component->v_samp_factor + 8 * jpeg->max_v_samp_factor - 1) /
                          (8 * jpeg->max_v_samp_factor);
    bytes += (blocksWide + component->h_samp_factor) * (blocksHigh + component->v_samp_factor) * 64 * sizeof(JCOEF);
  }
  return bytes;
}

// Every libjpeg call of the decoder goes through here or readJpegRow: a
// longjmp lands in a frame that owns no C++ objects.
bool openJpeg(JpegDecoder* decoder, const PicLimits& limits, PicError* error) {
  jpeg_decompress_struct* jpeg = &decoder->jpeg;
  jpeg->err = jpeg_std_error(&decoder->jpegError.base);
  decoder->jpegError.base.error_exit = jpegErrorExit;
  decoder->jpegError.base.emit_message = jpegMessage;
  if (setjmp(decoder->jpegError.jump)) {
    return libraryFail(decoder, error);
  }
  jpeg_create_decompress(jpeg);
  decoder->started = true;
  decoder->source = static_cast<JpegSource*>(calloc(1, sizeof(JpegSource)));
  if (!decoder->source) {
    return picFail(error, PIC_ERR_NO_MEMORY, "JPEG: out of memory");
  }
  decoder->source->input = &decoder->input;
  jpeg_source_mgr* source = &decoder->source->base;
  source->init_source = jpegInitSource;
  source->fill_input_buffer = jpegFill;
  source->skip_input_data = jpegSkip;
  source->resync_to_restart = jpeg_resync_to_restart;
  source->term_source = jpegTerm;
  jpeg->src = source;
  jpeg->client_data = decoder;
  jpeg_set_marker_processor(jpeg, JPEG_APP0 + 1, readApp);
  jpeg_set_marker_processor(jpeg, JPEG_APP0 + 2, readApp);
  jpeg_read_header(jpeg, TRUE);
  if (!picCheckPixels(limits, jpeg->image_width, jpeg->image_height, "JPEG", error)) {
    return false;
  }
  PicInfo& info = decoder->info;
  info.width = jpeg->image_width;
  info.height = jpeg->image_height;
  info.maxval = 255;
  chooseColours(decoder);
  describeColours(decoder);
  info.interlaced = jpeg->progressive_mode != 0;
  if (info.interlaced) {
    info.bufferBytes = coefficientBytes(jpeg);
    if (!picCheckBuffer(limits, info.bufferBytes, "JPEG (progressive)", error)) {
      return false;
    }
  }
  // Room for the row buffers beside the coefficients.
  const uint64_t slack = 16u << 20;
  const uint64_t most = 0x7fffffff;
  jpeg->mem->max_memory_to_use = long(limits.maxBufferBytes > most - slack ? most : limits.maxBufferBytes + slack);
  // A picture of several scans is held whole as coefficients anyway; in
  // buffered-image mode its rows can be made again from them (picJpegRewind)
  // with the same bytes, and its scans are counted as they come.
  decoder->buffered = jpeg_has_multiple_scans(jpeg) != 0;
  jpeg->buffered_image = decoder->buffered ? TRUE : FALSE;
  jpeg_start_decompress(jpeg);
  if (decoder->buffered) {
    for (int got = JPEG_SUSPENDED; got != JPEG_REACHED_EOI;) {
      got = jpeg_consume_input(jpeg);
      if (got == JPEG_REACHED_SOS && jpeg->input_scan_number > kJpegMostScans) {
        return picFail(error, PIC_ERR_TOO_LARGE, "JPEG: more than %d scans (encoders write a few dozen at most)",
                       int(kJpegMostScans));
      }
    }
    jpeg_start_output(jpeg, jpeg->input_scan_number);
  }
  decoder->rowBytes = size_t(jpeg->output_width) * jpeg->output_components;
  decoder->row = static_cast<uint8_t*>(malloc(decoder->rowBytes));
  if (!decoder->row) {
    return picFail(error, PIC_ERR_NO_MEMORY, "JPEG: out of memory");
  }
  return true;
}

bool readJpegRow(JpegDecoder* decoder, PicError* error) {
  if (setjmp(decoder->jpegError.jump)) {
    return libraryFail(decoder, error);
  }
  JSAMPROW rows[1] = {decoder->row};
  if (jpeg_read_scanlines(&decoder->jpeg, rows, 1) != 1) {
    return picFail(error, PIC_ERR_DAMAGED, "JPEG: no more rows");
  }
  // A buffered picture's input is read to its end already, and its pass may
  // be wanted again.
  if (decoder->nextRow + 1 == decoder->info.height && !decoder->buffered) {
    jpeg_finish_decompress(&decoder->jpeg);
  }
  return true;
}

bool rewindJpeg(JpegDecoder* decoder, PicError* error) {
  if (setjmp(decoder->jpegError.jump)) {
    return libraryFail(decoder, error);
  }
  jpeg_finish_output(&decoder->jpeg);
  jpeg_start_output(&decoder->jpeg, decoder->jpeg.input_scan_number);
  return true;
}

}  // namespace

void* picJpegOpen(PicReadFn read, void* user, uint8_t* start, size_t length, bool ended, const PicLimits& limits,
                  PicInfo* info, PicError* error) {
  JpegDecoder* decoder = static_cast<JpegDecoder*>(calloc(1, sizeof(JpegDecoder)));
  if (!decoder) {
    free(start);
    picFail(error, PIC_ERR_NO_MEMORY, "out of memory");
    return nullptr;
  }
  decoder->start = start;
  decoder->info.format = PIC_FORMAT_JPEG;
  decoder->input = PicInput{read, user, start, length, ended, false};
  if (!openJpeg(decoder, limits, error)) {
    picJpegClose(decoder);
    return nullptr;
  }
  *info = decoder->info;
  return decoder;
}

bool picJpegReadRow(void* state, uint16_t* out, PicError* error) {
  JpegDecoder* decoder = static_cast<JpegDecoder*>(state);
  if (decoder->failed) {
    return picFailAgain(error, decoder->firstError);
  }
  if (decoder->nextRow >= decoder->info.height) {
    return picFail(error, PIC_ERR_NO_MORE_ROWS, "JPEG: all %u rows are read", decoder->info.height);
  }
  if (!readJpegRow(decoder, &decoder->firstError)) {
    decoder->failed = true;
    return picFailAgain(error, decoder->firstError);
  }
  picConvertRow(decoder->layout, decoder->row, decoder->info.width, out, decoder->info.channels);
  decoder->nextRow++;
  return true;
}

bool picJpegRewind(void* state) {
  JpegDecoder* decoder = static_cast<JpegDecoder*>(state);
  if (!decoder->buffered || decoder->failed) {
    return false;
  }
  if (!rewindJpeg(decoder, &decoder->firstError)) {
    decoder->failed = true;
    return false;
  }
  decoder->nextRow = 0;
  return true;
}

void picJpegClose(void* state) {
  JpegDecoder* decoder = static_cast<JpegDecoder*>(state);
  if (!decoder) {
    return;
  }
  // jpeg_destroy frees every pool; it raises no errors.
  if (decoder->started) {
    jpeg_destroy_decompress(&decoder->jpeg);
  }
  for (uint8_t* piece : decoder->pieces.piece) free(piece);
  free(decoder->profile);
  free(decoder->source);
  free(decoder->row);
  free(decoder->start);
  free(decoder);
}
