/*
 * Encodes small JPEGs in memory with libjpeg, out of flat 16 x 16 cells of colour. makeJpeg sets
 * the compressor up first, the library's defaults before the settings that override them, and then
 * feeds it rows looked up in the patch table. jpegExpected repeats the colour arithmetic a decoder
 * should end with, and jpegScanStart walks a finished file's markers, so that a test can damage
 * the coded data behind them.
 */
#include "jpeg_maker.h"

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

const uint8_t kJpegPatches[4][4] = {{200, 30, 40, 0}, {20, 100, 220, 0}, {250, 250, 10, 0}, {5, 5, 5, 0}};

namespace {

std::vector<jpeg_scan_info> scanScript(int components, unsigned count) {
  std::vector<jpeg_scan_info> script;
  jpeg_scan_info dc{components, {0, 1, 2, 3}, 0, 0, 0, 0};
  script.push_back(dc);
  // The first pass over a coefficient sends it without its low 4 bits, then four scans add one bit
  // each, so al runs down and the previous al is al + 1. A count of 100 on grey keeps the DC scan,
  // 19 whole coefficients and 4 scans of the next.
  for (int c = 0; c < components; c++)
    for (int k = 1; k < 64; k++)
      for (int al = 4; al >= 0; al--) script.push_back({1, {c, 0, 0, 0}, k, k, al == 4 ? 0 : al + 1, al});
  if (script.size() > count) script.resize(count);
  return script;
}

}  // namespace

std::vector<uint8_t> makeJpeg(JpegKind kind, bool progressive, unsigned width, unsigned height,
                              const uint8_t patches[4][4], bool arithmetic, unsigned restartRows, unsigned scans,
                              const std::vector<uint8_t>* cells) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width, c.image_height = height;
  bool cmyk = kind >= JPEG_CMYK;
  c.input_components = kind == JPEG_GREY ? 1 : cmyk ? 4 : 3;
  c.in_color_space = kind == JPEG_GREY ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (kind == JPEG_YCCK_ADOBE) jpeg_set_colorspace(&c, JCS_YCCK);
  if (kind == JPEG_CMYK) c.write_Adobe_marker = FALSE;
  if (progressive) jpeg_simple_progression(&c);
  // The compressor keeps a pointer into script, so script has to live until jpeg_finish_compress.
  const std::vector<jpeg_scan_info> script = scanScript(c.num_components, scans);
  if (scans > 0) {
    c.scan_info = script.data();
    c.num_scans = int(script.size());
  }
  c.arith_code = arithmetic ? TRUE : FALSE;
  c.restart_in_rows = int(restartRows);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(width * c.input_components);
  for (unsigned y = 0; y < height; y++) {
    for (unsigned x = 0; x < width; x++) {
      const uint8_t* p =
          patches[cells ? (*cells)[(y / 16) * ((width + 15) / 16) + x / 16] : ((y / 16) % 2) * 2 + (x / 16) % 2];
      for (int k = 0; k < c.input_components; k++)
        row[x * c.input_components + k] = kind >= JPEG_CMYK_ADOBE ? 255 - p[k] : p[k];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> file(out, out + size);
  jpeg_destroy_compress(&c);
  // The buffer jpeg_mem_dest allocated is the caller's; destroying the compressor does not free
  // it.
  free(out);
  return file;
}

int jpegExpected(JpegKind kind, const uint8_t p[4], unsigned k) {
  if (kind < JPEG_CMYK) return p[k];
  return ((255 - p[k]) * (255 - p[3]) + 127) / 255;
}

size_t jpegScanStart(const std::vector<uint8_t>& f) {
  for (size_t i = 2; i + 3 < f.size();) {
    if (f[i] != 0xff) return 0;
    // A segment's length counts its own two bytes but not the marker's two.
    size_t length = size_t(f[i + 2]) << 8 | f[i + 3];
    if (f[i + 1] == 0xda) return i + 2 + length;
    i += 2 + length;
  }
  return 0;
}
