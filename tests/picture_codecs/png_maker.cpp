/*
 * Assembles a PNG in one growing byte vector. makePng fixes the chunk order, appendScanlines turns
 * the whole grid or one interlace pass into raw rows, and appendChunk frames each body. Content is
 * not validated, and samples must hold width x height x channels values because the rows index it
 * directly.
 */
#include "png_maker.h"

#include <cstring>

namespace {

uint32_t crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

void put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v->push_back(uint8_t(x >> s));
}

// Filter type 0 scanlines of the pixels in the given sub-grid.
void appendScanlines(const PngContent& s, uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy,
                     std::vector<uint8_t>* raw) {
  unsigned spp = pngSamplesPerPixel(s.colourType);
  for (uint32_t y = y0; y < s.height; y += dy) {
    // A pass that starts right of the picture adds no rows, not even filter bytes: at width 1, the
    // pass starting at x = 4 is empty.
    if (x0 >= s.width) break;
    raw->push_back(0);
    unsigned acc = 0, nbits = 0;
    for (uint32_t x = x0; x < s.width; x += dx)
      for (unsigned c = 0; c < spp; c++) {
        uint16_t v = s.samples[(size_t(y) * s.width + x) * spp + c];
        if (s.bitDepth == 16) {
          raw->push_back(uint8_t(v >> 8));
          raw->push_back(uint8_t(v));
        } else {
          // Samples pack from the high bits down and must fit bitDepth, or they would spill into
          // their neighbours.
          acc = acc << s.bitDepth | v;
          nbits += s.bitDepth;
          if (nbits == 8) raw->push_back(uint8_t(acc)), acc = 0, nbits = 0;
        }
      }
    // Left-aligns a partial last byte: 1-bit samples 1, 0, 1 give acc 5, stored as 5 << 5 = 0xA0.
    if (nbits) raw->push_back(uint8_t(acc << (8 - nbits)));
  }
}

}  // namespace

unsigned pngSamplesPerPixel(unsigned colourType) {
  switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

void appendChunk(std::vector<uint8_t>* file, const char* type, const std::vector<uint8_t>& body) {
  put32(file, uint32_t(body.size()));
  // Taken after the length, since the CRC covers only type and body.
  size_t start = file->size();
  file->insert(file->end(), type, type + 4);
  file->insert(file->end(), body.begin(), body.end());
  put32(file, crc(file->data() + start, body.size() + 4));
}

std::vector<uint8_t> makePng(const PngContent& s) {
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32(&ihdr, s.width);
  put32(&ihdr, s.height);
  ihdr.insert(ihdr.end(), {uint8_t(s.bitDepth), uint8_t(s.colourType), 0, 0, uint8_t(s.interlaced)});
  appendChunk(&file, "IHDR", ihdr);
  for (const auto& c : s.extraChunks) appendChunk(&file, c.first.c_str(), c.second);
  if (!s.palette.empty()) appendChunk(&file, "PLTE", s.palette);
  if (!s.trns.empty()) appendChunk(&file, "tRNS", s.trns);

  std::vector<uint8_t> raw;
  if (!s.interlaced) {
    appendScanlines(s, 0, 0, 1, 1, &raw);
  } else {
    static const uint32_t pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : pass) appendScanlines(s, p[0], p[1], p[2], p[3], &raw);
  }
  // zlib stream of stored blocks.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t pos = 0;
  // Runs at least once, so empty data still gets a final block. A block holds at most 65535 bytes:
  // 70000 become 65535 and 4465, the second marked last.
  do {
    size_t n = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
    bool last = pos + n == raw.size();
    z.insert(z.end(), {uint8_t(last), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  // Adler-32 of the uncompressed bytes; b must add the already updated a.
  for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  put32(&z, b << 16 | a);
  appendChunk(&file, "IDAT", z);
  appendChunk(&file, "IEND", {});
  return file;
}
