// Picture decoding (PNG, JPEG, netpbm, GIF, BMP) and 1-bit PNG encoding for the tool,
// row by row through the caller's I/O callbacks. Each format is one codec
// of the registry (registry.cpp), picked by a picture's first bytes; a
// PNG and JPEG by libspng and libjpeg on both platforms (libspng loaded on
// the first PNG natively, linked in on Windows); netpbm, GIF and BMP by our
// own code.
// Plain functions on plain records: nothing throws across them, and every
// failure is a false (or null) return with a status and its message in a
// PicError.
#ifndef PICTURE_CODECS_PIC_CODECS_H
#define PICTURE_CODECS_PIC_CODECS_H

#include <cstddef>
#include <cstdint>

enum PicFormat : int {
  PIC_FORMAT_UNKNOWN = 0,  // none of the below; WBMP has no signature, so it lands here
  PIC_FORMAT_PNG,
  PIC_FORMAT_JPEG,
  PIC_FORMAT_NETPBM,  // P1 to P7: PBM, PGM, PPM and PAM
  PIC_FORMAT_WEBP,
  PIC_FORMAT_TIFF,
  PIC_FORMAT_GIF,
  PIC_FORMAT_BMP,  // and its OS/2 forms
};

// How many leading bytes picDetect looks at; fewer may do for a short file.
enum : size_t { PIC_DETECT_BYTES = 12 };  // WebP: "RIFF", its length, "WEBP"

// Names the format from a file's first bytes (never its name). n may be
// smaller than PIC_DETECT_BYTES: what cannot be decided is UNKNOWN.
PicFormat picDetect(const void* head, size_t n);
const char* picFormatName(PicFormat format);

// Every ending of a file name that the registry's formats go by, in the
// registry's order, the first codec's first: ".png", ".jpg", ... A
// null-terminated list that lives as long as the process.
const char* const* picNameEndings();

// How many bytes of a stream a picture's header promises, from its first
// count bytes: room for the rows stored plainly and what goes with them;
// -1 while more bytes are needed to tell; count when the bytes are no
// picture's, or their header says nothing sensible, so that the decoder
// still sees what is wrong with them.
int64_t picStreamPromise(const uint8_t* bytes, size_t count);

// What went wrong, one code a cause (libspng's spng_errno the model), so
// that callers test codes and only people read the words.
enum PicStatus : int {
  PIC_OK = 0,
  PIC_ERR_EMPTY_INPUT,  // the input holds no byte
  PIC_ERR_NOT_PICTURE,  // none of the registry's formats
  PIC_ERR_READ,         // the caller's read failed
  PIC_ERR_WRITE,        // the caller's write failed
  PIC_ERR_NO_MEMORY,
  PIC_ERR_TRUNCATED,      // the input ends before the picture does
  PIC_ERR_BAD_CRC,        // a PNG chunk's checksum
  PIC_ERR_DAMAGED,        // image data the decoder cannot decode
  PIC_ERR_BAD_HEADER,     // a header field or marker that is not allowed
  PIC_ERR_SAMPLE_RANGE,   // a netpbm sample above its maxval
  PIC_ERR_UNSUPPORTED,    // allowed by the format, not by this decoder
  PIC_ERR_EMPTY_PICTURE,  // a width or a height of 0
  PIC_ERR_TOO_LARGE,      // past the PicLimits
  PIC_ERR_NO_LIBRARY,     // the platform's library cannot be loaded or used
  PIC_ERR_NO_MORE_ROWS,   // a row asked or given past the last
  PIC_ERR_ROWS_MISSING,   // a writer closed before its last row
  PIC_ERR_BAD_SIZE,       // a writer asked for a size it cannot write
  PIC_ERR_NO_SUCH_FRAME,  // a frame past the file's last
  PIC_STATUS_COUNT
};

// The status in a few words ("truncated"); never null.
const char* picStatusText(PicStatus status);

struct PicError {
  PicStatus status;  // PIC_OK when nothing failed
  // The status's words with the particulars, as a person is told:
  // "PNG: truncated (the file ends early)"; empty when nothing failed.
  char message[240];
};

// Reads up to n bytes into buf; returns how many (0 at the end of the
// input), or PIC_READ_FAILED, after which the decoder fails with "read error".
typedef size_t (*PicReadFn)(void* user, void* buf, size_t n);
enum : size_t { PIC_READ_FAILED = static_cast<size_t>(-1) };
// Writes all n bytes; returns false on failure.
typedef bool (*PicWriteFn)(void* user, const void* buf, size_t n);

struct PicLimits {
  // Largest width x height accepted, whatever the memory: a header that
  // announces more fails at open, before anything is allocated for it.
  uint64_t maxPixels;
  // Largest whole picture a library is allowed to hold: interlaced PNG and
  // progressive JPEG natively, and every picture on Windows, where the
  // system decoder keeps the whole picture (plus the file's bytes).
  uint64_t maxBufferBytes;
};
// 2^28 pixels (16384 x 16384) and 256 MiB: room for what the tool is given in
// a 32-bit process.
enum : uint64_t { PIC_DEFAULT_MAX_PIXELS = uint64_t(1) << 28, PIC_DEFAULT_MAX_BUFFER_BYTES = uint64_t(256) << 20 };
PicLimits picDefaultLimits();

// What a file says of its own colours, as its codec found it; the
// registry turns the rows by it (colour.cpp), so that every codec gives
// sRGB-encoded samples. A codec fills it with picDescribe* (pic_internal.h).
enum PicColourKind : int {
  PIC_COLOUR_UNSAID = 0,  // nothing: the samples are taken as sRGB
  PIC_COLOUR_SRGB,        // said to be sRGB (PNG sRGB): taken as they are
  PIC_COLOUR_GAMMA,       // PNG gAMA, with cHRM's primaries where it has them
  PIC_COLOUR_PROFILE,     // an ICC profile (PNG iCCP, JPEG APP2)
};

struct PicColour {
  PicColourKind kind;
  // PNG gAMA: the encoding's exponent times 100000 (45455 for 1 / 2.2).
  uint32_t gamma;
  // PNG cHRM times 100000: white x, y, then red, green and blue x, y; all
  // 0 without one.
  uint32_t chromaticities[8];
  // The profile's bytes, the decoder's until it is closed.
  const uint8_t* profile;
  size_t profileBytes;
  // Why the description is not used ("the ICC profile cannot be read"),
  // the rows then taken as sRGB; empty when it is used or there is none.
  char ignored[96];
};

struct PicInfo {
  PicFormat format;
  uint32_t width;
  uint32_t height;
  unsigned channels;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  unsigned maxval;    // PNG and JPEG: 255 or 65535; GIF and BMP: 255; netpbm: the file's, 1 to 65535
  // The source holds two levels only: a 1-bit grey PNG or a PNG palette of
  // two entries (whose colours still need looking at), a 1-bit BMP, a PBM
  // or a PAM BLACKANDWHITE (maxval 1, 0 black and 1 white: PBM's bits come
  // inverted).
  bool bilevel;
  // Adam7 PNG (held whole at its stored depth), progressive JPEG (whole in
  // its library) or interlaced GIF (held whole as its screen's RGBA).
  bool interlaced;
  uint64_t bufferBytes;  // what is held for the whole picture (0 when row by row)
  PicColour colour;      // the file's own; rows are delivered sRGB-encoded whatever it says
  // How a viewer shows the stored rows, EXIF's 1 to 8 (1 as stored, 6 a
  // quarter turn clockwise, ...); 1 when the file says nothing or nothing
  // sensible. The rows stay as stored: turning is the caller's.
  int orientation;
};

struct PicDecoder;

// Opens a PNG, JPEG, netpbm, GIF or BMP picture read through read(user, ...); of a
// netpbm stream of several images, the first, and of a GIF its first frame (a raw one is read no further
// than its last byte; a plain one may have been read past). prefix holds bytes the
// caller has already read from the start of the input (for picDetect; may be
// null with prefixLength 0); the decoder takes them first. limits may be null
// (picDefaultLimits). Reads the header, and on success fills *info and
// returns a decoder the caller frees with picDecoderClose. On failure returns
// null with the cause in *error (not a picture, truncated, bad CRC, too
// large, natively a PNG when libspng.so.0 cannot be loaded, ...); nothing
// is left to free.
PicDecoder* picDecoderOpen(PicReadFn read, void* user, const void* prefix, size_t prefixLength, const PicLimits* limits,
                           PicInfo* info, PicError* error);

// As picDecoderOpen, for one frame of a file that holds several, 1 the
// first: a GIF's frame N as a viewer shows it, composited over the frames
// before it as their disposal leaves them. Frame 1 is picDecoderOpen's. A
// frame past the file's last, or past 1 for a format of one picture, fails
// with PIC_ERR_NO_SUCH_FRAME.
PicDecoder* picDecoderOpenFrame(PicReadFn read, void* user, const void* prefix, size_t prefixLength,
                                const PicLimits* limits, uint32_t frame, PicInfo* info, PicError* error);

// Delivers the next row, top to bottom: width x channels samples 0..maxval,
// sRGB-encoded, alpha straight (not premultiplied). A picture whose file
// describes its colours otherwise comes as its luminance, sRGB-encoded
// grey (with its alpha) at maxval 65535: info says so. Returns false with the
// cause in *error on corrupt or truncated data (a netpbm sample above the
// maxval included: it is refused, not clamped), or when all rows are read;
// after a failure the decoder is only good for picDecoderClose.
bool picDecoderReadRow(PicDecoder* decoder, uint16_t* row, PicError* error);

// Starts the rows again from the first, from what the decoder already
// holds (a JPEG of several scans, held whole as coefficients), with the
// same samples and without reading the input again. false where the
// decoder holds no such picture or has failed: the caller then closes it
// and opens the input again.
bool picDecoderRewind(PicDecoder* decoder);

// What a netpbm input holds after the picture's last row, up to
// inputLength (the input's length): nothing but white space, another
// image, or other bytes, *count of them from the raster's end. Nothing
// more for the other formats, and before the last row is read.
enum PicPbmRest { PIC_PBM_NOTHING_MORE, PIC_PBM_ANOTHER_IMAGE, PIC_PBM_OTHER_BYTES };
PicPbmRest picDecoderRest(PicDecoder* decoder, int64_t inputLength, int64_t* count);

// Frees the decoder and everything it holds; null is allowed. Never fails.
void picDecoderClose(PicDecoder* decoder);

// ---- PBM rows as stored (the netpbm codec), for a conversion of PBM alone ----

struct PicPbmReader;

// Opens a PBM (plain P1 or raw P4), read through read(user, ...) from its
// first byte, and gives its size. inputLength is the input's length, or -1
// when it is not known: a known one too short for the rows the header
// promises fails here, before any row is asked for. No pixel limit applies:
// the rows are taken one at a time. On failure returns null with the cause
// in *error (in words of PBM alone: "the file is empty"; PIC_ERR_READ when
// read failed, for the caller to tell its own cause); nothing is left to free.
PicPbmReader* picPbmOpen(PicReadFn read, void* user, int64_t inputLength, uint32_t* width, uint32_t* height,
                         PicError* error);

// The raw rows a reader's window holds whole, which picPbmNextRow gives in
// line: a tall picture's rows are a few bytes each, and a call would cost
// more than they do. A reader begins with its window; the codec keeps it.
struct PicPbmWindow {
  const uint8_t* next;  // the next row's bytes
  const uint8_t* end;   // of the window
  size_t rowBytes;
  uint32_t rowsLeft;  // rows the window may still give; 0 sends every row the slow way
};

// The next row, (width + 7) / 8 bytes, as PBM stores it: leftmost pixel in
// the most significant bit, 1 black and 0 white; the bits past the width
// are a raw row's own, 0 in a plain one. The bytes are the reader's, good
// until the next call. Null with the cause in *error when the raster ends
// early or holds something else, or when all rows are read; after a
// failure the reader is only good for picPbmClose.
const uint8_t* picPbmNextRowSlowly(PicPbmReader* reader, PicError* error);
inline const uint8_t* picPbmNextRow(PicPbmReader* reader, PicError* error) {
  PicPbmWindow* window = reinterpret_cast<PicPbmWindow*>(reader);
  const uint8_t* row = window->next;
  if (window->rowsLeft == 0 || size_t(window->end - row) < window->rowBytes) {
    return picPbmNextRowSlowly(reader, error);
  }
  window->next = row + window->rowBytes;
  window->rowsLeft -= 1;
  return row;
}

// What the input holds after the last row, up to inputLength; *count gets
// how many bytes that is.
PicPbmRest picPbmRest(PicPbmReader* reader, int64_t inputLength, int64_t* count);

// Frees the reader; null is allowed. Never fails.
void picPbmClose(PicPbmReader* reader);

// picStreamPromise for a PBM: its header and the rows it promises, a
// plain pixel in at most two characters with a line end a row; -1 while
// the header may not be complete yet; count for what is not PBM.
int64_t picPbmStreamPromise(const uint8_t* bytes, size_t count);

// ---- the 1-bit PNG writer ----

struct PicPngWriter;

// Starts a 1-bit grey PNG of width x height through write(user, ...), which
// must stay usable until picPngWriterClose. Returns the writer, or null with
// the cause in *error (zero or too large a size, out of memory, write
// failed, natively libspng.so.0 not loadable); nothing is left to free.
PicPngWriter* picPngWriterOpen(uint32_t width, uint32_t height, PicWriteFn write, void* user, PicError* error);

// Adds the next row: (width + 7) / 8 bytes, leftmost pixel in the most
// significant bit, 1 white and 0 black (PNG's 1-bit grey); the bits past
// the width are ignored. False with the cause in *error when writing
// fails or all rows are written; the writer then only wants closing.
bool picPngWriterRow(PicPngWriter* writer, const uint8_t* bits, PicError* error);

// Finishes the file and frees the writer (null is allowed). True when all
// rows were given and everything is written; otherwise false with the
// cause in *error (an incomplete file may have been written). The writer
// is freed in either case.
bool picPngWriterClose(PicPngWriter* writer, PicError* error);

#endif
