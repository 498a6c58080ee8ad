// Decodes a picture through the codecs and writes its pixels to standard
// output as a PAM of 8-bit RGB_ALPHA, the colour of a transparent pixel
// cleared, so that two files of one picture in two formats compare
// byte for byte (writers_test.sh).
// Usage: picture_dump FILE [FRAME]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pic_codecs.h"

namespace {

size_t readFile(void* user, void* buffer, size_t count) {
  const size_t got = std::fread(buffer, 1, count, static_cast<FILE*>(user));
  return got == 0 && std::ferror(static_cast<FILE*>(user)) ? PIC_READ_FAILED : got;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: picture_dump FILE [FRAME]\n");
    return 2;
  }
  FILE* file = std::fopen(argv[1], "rb");
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  const uint32_t frame = argc == 3 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1;
  PicInfo info;
  PicError error;
  PicDecoder* decoder = picDecoderOpenFrame(readFile, file, nullptr, 0, nullptr, frame, &info, &error);
  if (!decoder) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.message);
    std::fclose(file);
    return 1;
  }
  std::printf("P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", info.width, info.height);
  const unsigned channels = info.channels;
  std::vector<uint16_t> row(size_t(info.width) * channels);
  std::vector<uint8_t> out(size_t(info.width) * 4);
  int status = 0;
  for (uint32_t y = 0; y < info.height && status == 0; y++) {
    if (!picDecoderReadRow(decoder, row.data(), &error)) {
      std::fprintf(stderr, "%s: %s\n", argv[1], error.message);
      status = 1;
      break;
    }
    for (uint32_t x = 0; x < info.width; x++) {
      const uint16_t* pixel = &row[size_t(x) * channels];
      unsigned rgba[4];
      for (unsigned c = 0; c < 3; c++) rgba[c] = pixel[channels <= 2 ? 0 : c];
      rgba[3] = channels == 2 || channels == 4 ? pixel[channels - 1] : info.maxval;
      for (unsigned c = 0; c < 4; c++) {
        const unsigned value = (rgba[c] * 255 + info.maxval / 2) / info.maxval;
        out[size_t(x) * 4 + c] = uint8_t(rgba[3] == 0 ? 0 : value);
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  picDecoderClose(decoder);
  std::fclose(file);
  return status;
}
