// Writes the JPEG fixtures the tests use as C arrays, for the fuzz seeds'
// maker, which is built without a JPEG encoder.
#include <cstdio>

#include "jpeg_maker.h"

int main() {
  struct Entry {
    JpegKind kind;
    const char* kindName;
    bool progressive;
    unsigned width, height;
  } entries[] = {
      {JPEG_GREY, "JPEG_GREY", false, 32, 32},
      {JPEG_YCBCR, "JPEG_YCBCR", false, 32, 32},
      {JPEG_CMYK, "JPEG_CMYK", false, 32, 32},
      {JPEG_CMYK_ADOBE, "JPEG_CMYK_ADOBE", false, 32, 32},
      {JPEG_YCCK_ADOBE, "JPEG_YCCK_ADOBE", false, 32, 32},
      {JPEG_GREY, "JPEG_GREY", true, 32, 32},
      {JPEG_YCBCR, "JPEG_YCBCR", true, 32, 32},
      {JPEG_YCBCR, "JPEG_YCBCR", false, 64, 64},
      {JPEG_YCBCR, "JPEG_YCBCR", true, 256, 256},
  };
  printf("// Written by jpeg_fixtures_dump (make_jpeg_fixtures.sh); do not edit.\n");
  printf(
      "struct JpegFixture {\n  JpegKind kind;\n  bool progressive;\n  unsigned width, height;\n"
      "  const unsigned char* bytes;\n  size_t size;\n};\n");
  int n = 0;
  for (const Entry& e : entries) {
    std::vector<uint8_t> f = makeJpeg(e.kind, e.progressive, e.width, e.height, kJpegPatches);
    printf("const unsigned char kJpeg%d[%zu] = {", n++, f.size());
    for (size_t i = 0; i < f.size(); i++) printf("%s0x%02x,", i % 16 ? " " : "\n    ", f[i]);
    printf("\n};\n");
  }
  printf("const JpegFixture kJpegFixtures[] = {\n");
  n = 0;
  for (const Entry& e : entries) {
    printf("    {%s, %s, %u, %u, kJpeg%d, sizeof kJpeg%d},\n", e.kindName, e.progressive ? "true" : "false", e.width,
           e.height, n, n);
    n++;
  }
  printf("};\n");
  return 0;
}
