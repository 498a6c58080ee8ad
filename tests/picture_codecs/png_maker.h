// PNG files written by hand for the tests (stored deflate blocks, no
// library), so that both platforms decode the same bytes.
#ifndef TESTS_PICTURE_CODECS_PNG_MAKER_H
#define TESTS_PICTURE_CODECS_PNG_MAKER_H

#include <cstdint>
#include <string>
#include <vector>

struct PngContent {
  uint32_t width, height;
  unsigned colourType, bitDepth;
  bool interlaced;
  std::vector<uint16_t> samples;  // as stored: width x height x channels, palette indices for type 3
  std::vector<uint8_t> palette;   // RGB triples
  std::vector<uint8_t> trns;      // the tRNS chunk's body, empty for none
  std::vector<std::pair<std::string, std::vector<uint8_t>>> extraChunks;  // before IDAT
};

unsigned pngSamplesPerPixel(unsigned colourType);
std::vector<uint8_t> makePng(const PngContent& content);
// A chunk with its length and CRC, for building damaged files.
void appendChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& body);

#endif
