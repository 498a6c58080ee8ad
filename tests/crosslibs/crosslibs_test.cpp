// The picture libraries built for Windows from Debian's sources (zlib,
// libspng, libjpeg, Little CMS): what one encodes it decodes again, and a
// corrupt file gets the verdict the native build's copies give it.
#include <gtest/gtest.h>

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- PNG through libspng (and zlib under it)

struct PngCase {
  const char* name;
  std::uint8_t colorType;
  std::uint8_t bitDepth;
  // Samples per pixel; this has to agree with colorType, because pngRowBytes sizes the rows from
  // this number.
  int channels;
};

const PngCase kPngCases[] = {
    {"gray1", SPNG_COLOR_TYPE_GRAYSCALE, 1, 1},       {"gray8", SPNG_COLOR_TYPE_GRAYSCALE, 8, 1},
    {"gray16", SPNG_COLOR_TYPE_GRAYSCALE, 16, 1},     {"rgb8", SPNG_COLOR_TYPE_TRUECOLOR, 8, 3},
    {"rgba8", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4},
};

// Thirteen is not a multiple of eight, so a 1-bit row ends inside a byte and the rounding in
// pngRowBytes is put to use.
constexpr std::uint32_t kPngWidth = 13, kPngHeight = 7;

// Rounds the row's bits up to whole bytes: gray1 gives (13 + 7) / 8 = 2, gray16 gives (208 + 7) /
// 8 = 26, rgb8 gives 39.
std::size_t pngRowBytes(const PngCase& c) { return (kPngWidth * c.channels * c.bitDepth + 7) / 8; }

// Rows of bytes that differ from pixel to pixel and row to row, in the
// case's own layout (SPNG_FMT_PNG: packed, 16-bit samples in host order).
Bytes pngPixels(const PngCase& c) {
  Bytes pixels(pngRowBytes(c) * kPngHeight);
  // The factor 37 alone would repeat after 256 bytes, and rgba8 has 364; i / 11 moves byte 256
  // from 0 to 23. The pattern also fills the three spare bits at the end of a gray1 row, and the
  // round trip compares whole bytes, so those bits have to survive too.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + i / 11);
  return pixels;
}

// The PNG file of pixels, or an empty one with the failure in *error.
Bytes encodePng(const PngCase& c, const Bytes& pixels, int* error) {
  Bytes file;
  spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
  // The three zeros are the compression, filter and interlace methods: the standard ones, with no
  // interlacing.
  spng_ihdr ihdr = {kPngWidth, kPngHeight, c.bitDepth, c.colorType, 0, 0, 0};
  *error = spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
  // A step runs only while *error is still 0, so the first failure is the one reported and the
  // file stays empty.
  if (!*error) *error = spng_set_ihdr(enc, &ihdr);
  if (!*error) *error = spng_encode_image(enc, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (!*error) {
    std::size_t size = 0;
    // The buffer passes to the caller here, which is why it is copied into file and then released
    // with free; freeing the context does not do that. The call reports its own result through
    // error.
    void* png = spng_get_png_buffer(enc, &size, error);
    if (png) file.assign(static_cast<std::uint8_t*>(png), static_cast<std::uint8_t*>(png) + size);
    std::free(png);
  }
  spng_ctx_free(enc);
  return file;
}

// The pixels of a PNG file in its own layout; 0 or libspng's error.
int decodePng(const Bytes& file, Bytes* pixels, spng_ihdr* ihdr) {
  spng_ctx* dec = spng_ctx_new(0);
  std::size_t size = 0;
  // libspng reads straight from file's memory, so file must outlive the context; it does, as the
  // context is freed before the return.
  int error = spng_set_png_buffer(dec, file.data(), file.size());
  if (!error) error = spng_get_ihdr(dec, ihdr);
  if (!error) error = spng_decoded_image_size(dec, SPNG_FMT_PNG, &size);
  if (!error) {
    // The size comes from the file's own header. After a failed decode the vector keeps this size
    // with unfinished contents, so callers must look at the returned error first.
    pixels->resize(size);
    error = spng_decode_image(dec, pixels->data(), size, SPNG_FMT_PNG, 0);
  }
  spng_ctx_free(dec);
  return error;
}

// Where the first chunk of the given type starts (its length field).
std::size_t pngChunk(const Bytes& file, const char* type) {
  // Skips the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
  // checksum, 4 each. The 13 data bytes of IHDR therefore put the next chunk at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    std::uint32_t length = std::uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
    if (std::memcmp(&file[at + 4], type, 4) == 0) return at;
    at += 12 + length;
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return 0;
}

TEST(CrossLibsPng, DecodesWhatItEncodes) {
  for (const PngCase& c : kPngCases) {
    SCOPED_TRACE(c.name);
    Bytes pixels = pngPixels(c);
    int error = 0;
    Bytes file = encodePng(c, pixels, &error);
    ASSERT_EQ(error, 0) << spng_strerror(error);
    Bytes decoded;
    spng_ihdr ihdr{};
    ASSERT_EQ(decodePng(file, &decoded, &ihdr), 0);
    EXPECT_EQ(ihdr.width, kPngWidth);
    EXPECT_EQ(ihdr.height, kPngHeight);
    EXPECT_EQ(ihdr.bit_depth, c.bitDepth);
    EXPECT_EQ(ihdr.color_type, c.colorType);
    EXPECT_EQ(decoded, pixels);
  }
}

TEST(CrossLibsPng, CorruptFilesGetLibspngsVerdict) {
  // This is rgb8, picked by position, so reordering the table changes which file gets corrupted.
  const PngCase& c = kPngCases[3];
  int error = 0;
  const Bytes good = encodePng(c, pngPixels(c), &error);
  ASSERT_EQ(error, 0);
  const std::size_t idat = pngChunk(good, "IDAT");
  struct Corruption {
    const char* name;
    std::function<void(Bytes&)> apply;
    int expected;  // libspng's error, or 0 for decoded
  };
  // IHDR's data starts at 16 (signature 8, length 4, type 4), which is the width, and its checksum
  // at 16 + 13 = 29. Zeroing the width makes the checksum stale as well, yet the width's error is
  // the one expected. IDAT's data starts at idat + 8, so idat + 10 lies past the two-byte zlib
  // header, and the cut at idat + 20 keeps 12 data bytes.
  const Corruption corruptions[] = {
      {"signature", [](Bytes& f) { f[1] = 'Q'; }, SPNG_ESIGNATURE},
      {"IHDR width zero", [](Bytes& f) { std::memset(&f[16], 0, 4); }, SPNG_EWIDTH},
      {"IHDR checksum", [](Bytes& f) { f[29] ^= 0x01; }, SPNG_ECHUNK_CRC},
      // The rows are whole before the chunk's checksum is read: decoded.
      {"IDAT byte flipped", [&](Bytes& f) { f[idat + 10] ^= 0x40; }, 0},
      {"cut inside IDAT", [&](Bytes& f) { f.resize(idat + 20); }, SPNG_IO_EOF},
  };
  for (const Corruption& k : corruptions) {
    SCOPED_TRACE(k.name);
    Bytes file = good;
    k.apply(file);
    Bytes decoded;
    spng_ihdr ihdr{};
    error = decodePng(file, &decoded, &ihdr);
    EXPECT_EQ(error, k.expected) << spng_strerror(error);
  }
}

TEST(CrossLibsZlib, InflatesWhatItDeflates) {
  Bytes data(5000);
  // The remainder and the quotient bind tighter than ^: for i = 300 this is 49 ^ 3 = 50.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251 ^ i / 97);
  // The worst-case size serves as capacity; compress2 then overwrites it with the length really
  // used, which uncompress needs below.
  uLongf packedSize = compressBound(data.size());
  Bytes packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, data.data(), data.size(), 9), Z_OK);
  Bytes unpacked(data.size());
  uLongf unpackedSize = unpacked.size();
  ASSERT_EQ(uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize), Z_OK);
  EXPECT_EQ(unpacked, data);
  packed[packedSize / 2] ^= 0x10;
  unpackedSize = unpacked.size();
  // Damage in the middle can surface as an invalid code or only as a checksum mismatch at the end,
  // so no particular error is asked for.
  EXPECT_NE(uncompress(unpacked.data(), &unpackedSize, packed.data(), packedSize), Z_OK);
}

// ---- JPEG through libjpeg

// Errors jump back to the call with the message's code; warnings are counted.
struct JpegErrors {
  // Must stay the first member: jpegFail casts libjpeg's pointer to it back to the whole struct.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  int code;
};

// libjpeg requires that error_exit does not return to it, hence the longjmp. The caller's setjmp
// then yields 1, which skips the rest of the coding and goes on to the cleanup.
extern "C" void jpegFail(j_common_ptr cinfo) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  errors->code = errors->mgr.msg_code;
  std::longjmp(errors->jump, 1);
}

// Drops only the printed text. Warnings are still counted, because the standard emit_message stays
// in place and raises num_warnings.
extern "C" void jpegQuiet(j_common_ptr) {}

void jpegErrors(JpegErrors* errors) {
  // Comes first because it fills in the whole manager and would overwrite the two handlers set
  // after it.
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = jpegFail;
  errors->mgr.output_message = jpegQuiet;
  errors->code = 0;
}

// The height is not a multiple of the 8-row block, so the last blocks are only partly covered by
// the picture.
constexpr int kJpegWidth = 24, kJpegHeight = 18;

// A smooth picture, which JPEG keeps close to exact.
Bytes jpegPixels(int components) {
  Bytes pixels(std::size_t(kJpegWidth) * kJpegHeight * components);
  // The largest value is 20 + 4 * 23 + 3 * 17 + 20 * 2 = 203, so nothing wraps past 255; a wrap
  // would put a sharp edge into the picture and spoil the tolerance of the round trip.
  for (int y = 0; y < kJpegHeight; ++y)
    for (int x = 0; x < kJpegWidth; ++x)
      for (int k = 0; k < components; ++k)
        pixels[(std::size_t(y) * kJpegWidth + x) * components + k] =
            static_cast<std::uint8_t>(20 + 4 * x + 3 * y + 20 * k);
  return pixels;
}

// The JPEG file of pixels; empty with the error's code in *code.
Bytes encodeJpeg(const Bytes& pixels, int components, int* code) {
  Bytes file;
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  // Null and a size of 0 make jpeg_mem_dest allocate the buffer itself; it belongs to this
  // function and is freed at the end, since destroying the compressor leaves it alone.
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpegErrors(&errors);
  cinfo.err = &errors.mgr;
  jpeg_create_compress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = kJpegWidth;
    cinfo.image_height = kJpegHeight;
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Picks its settings from in_color_space, so that must be set before; it also sets a default
    // quality, so the quality comes after.
    jpeg_set_defaults(&cinfo);
    // TRUE holds the quantization tables to the baseline limit of 255; the corruption test
    // searches for the baseline frame marker 0xC0.
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(&pixels[std::size_t(cinfo.next_scanline) * kJpegWidth * components]);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Only after jpeg_finish_compress are out and outSize final.
    file.assign(out, out + outSize);
  }
  *code = errors.code;
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return file;
}

struct JpegDecoded {
  int code;  // the error's message code, 0 when decoded
  long warnings;
  int width, height, components;
  Bytes pixels;
};

JpegDecoded decodeJpeg(const Bytes& file) {
  // Starts zeroed, so a file refused in its header comes back with zero dimensions and no pixels.
  JpegDecoded result{};
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  jpegErrors(&errors);
  cinfo.err = &errors.mgr;
  jpeg_create_decompress(&cinfo);
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output dimensions are read after jpeg_start_decompress, which settles them, and they
    // size the buffer that the row pointers go into.
    result.width = cinfo.output_width;
    result.height = cinfo.output_height;
    result.components = cinfo.output_components;
    result.pixels.resize(std::size_t(result.width) * result.height * result.components);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = &result.pixels[std::size_t(cinfo.output_scanline) * result.width * result.components];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  result.code = errors.code;
  result.warnings = errors.mgr.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  return result;
}

TEST(CrossLibsJpeg, DecodesWhatItEncodes) {
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    const Bytes pixels = jpegPixels(components);
    int code = -1;
    const Bytes file = encodeJpeg(pixels, components, &code);
    ASSERT_EQ(code, 0);
    const JpegDecoded decoded = decodeJpeg(file);
    ASSERT_EQ(decoded.code, 0);
    EXPECT_EQ(decoded.warnings, 0);
    ASSERT_EQ(decoded.width, kJpegWidth);
    ASSERT_EQ(decoded.height, kJpegHeight);
    ASSERT_EQ(decoded.components, components);
    int worst = 0;
    // The asserts above make both vectors equally long. The bytes are promoted to int, so the
    // difference can be negative before abs.
    for (std::size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(decoded.pixels[i] - pixels[i]));
    EXPECT_LE(worst, 6);
  }
}

// Where the first marker of the given kind starts (its 0xFF).
std::size_t jpegMarker(const Bytes& file, std::uint8_t marker) {
  // Starts behind the two-byte start-of-image marker. A segment's length counts its own two bytes
  // but not the marker's: a length of 16 at offset 2 leads to 2 + 2 + 16 = 20.
  for (std::size_t at = 2; at + 4 <= file.size();) {
    if (file[at] != 0xFF) break;
    if (file[at + 1] == marker) return at;
    at += 2 + (file[at + 2] << 8 | file[at + 3]);
  }
  ADD_FAILURE() << "no marker " << int(marker);
  return 0;
}

TEST(CrossLibsJpeg, CorruptFilesGetLibjpegsVerdict) {
  int code = -1;
  const Bytes good = encodeJpeg(jpegPixels(3), 3, &code);
  ASSERT_EQ(code, 0);
  const std::size_t sof = jpegMarker(good, 0xC0);
  const std::size_t sos = jpegMarker(good, 0xDA);
  struct Corruption {
    const char* name;
    std::function<void(Bytes&)> apply;
    int code;  // the error, or 0 for a picture decoded with warnings
  };
  // In the frame header the precision follows marker and length at sof + 4, then the height in two
  // bytes. The cut keeps half of what follows the scan's marker; libjpeg's memory source then
  // supplies an end-of-image marker with a warning, so decoding finishes with code 0.
  const Corruption corruptions[] = {
      {"no start of image", [](Bytes& f) { f[1] = 0xD9; }, JERR_NO_SOI},
      {"precision 7", [&](Bytes& f) { f[sof + 4] = 7; }, JERR_BAD_PRECISION},
      {"zero height",
       [&](Bytes& f) {
         f[sof + 5] = 0;
         f[sof + 6] = 0;
       },
       JERR_EMPTY_IMAGE},
      {"cut inside the scan", [&](Bytes& f) { f.resize(sos + (f.size() - sos) / 2); }, 0},
  };
  for (const Corruption& k : corruptions) {
    SCOPED_TRACE(k.name);
    Bytes file = good;
    k.apply(file);
    const JpegDecoded decoded = decodeJpeg(file);
    EXPECT_EQ(decoded.code, k.code);
    if (k.code == 0) {
      EXPECT_GT(decoded.warnings, 0);
    }
  }
}

// ---- Colour through Little CMS

TEST(CrossLibsLcms2, SrgbThroughLabAndBack) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  ASSERT_TRUE(srgb && lab);
  // Lab is held in doubles, so the middle of the round trip adds no rounding to 8 bits.
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
  cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_TRUE(toLab && fromLab);
  const std::uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {200, 30, 60}, {10, 180, 90}, {128, 128, 128}};
  for (const auto& rgb : colours) {
    SCOPED_TRACE(std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]));
    cmsCIELab l{};
    // The last argument counts pixels, not bytes.
    cmsDoTransform(toLab, rgb, &l, 1);
    std::uint8_t back[3] = {};
    cmsDoTransform(fromLab, &l, back, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 1);
    // The round trip alone would also pass if both directions were wrong in matching ways; white
    // has a known Lab value, 100, 0, 0, that pins the forward one.
    if (rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255) {
      EXPECT_NEAR(l.L, 100.0, 0.5);
      EXPECT_NEAR(l.a, 0.0, 0.5);
      EXPECT_NEAR(l.b, 0.0, 0.5);
    }
  }
  cmsDeleteTransform(toLab);
  cmsDeleteTransform(fromLab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab);
}

}  // namespace
