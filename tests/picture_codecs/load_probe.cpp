// A program with the picture codecs and nothing else: what it needs from the
// dynamic loader is what the codecs add to any program (check_needed.cmake).
// Run, it writes a 1-bit PNG and a PBM and reads both back, so that PNG
// works with libspng opened at run time and JPEG's static libjpeg is in.
#include <cstdio>
#include <cstring>
#include <vector>

#include "pic_codecs.h"

namespace {

struct Memory {
  std::vector<unsigned char> bytes;
  size_t pos = 0;
};

bool append(void* user, const void* buf, size_t n) {
  auto* m = static_cast<Memory*>(user);
  m->bytes.insert(m->bytes.end(), static_cast<const unsigned char*>(buf), static_cast<const unsigned char*>(buf) + n);
  return true;
}

size_t take(void* user, void* buf, size_t n) {
  auto* m = static_cast<Memory*>(user);
  size_t k = m->bytes.size() - m->pos < n ? m->bytes.size() - m->pos : n;
  memcpy(buf, m->bytes.data() + m->pos, k);
  m->pos += k;
  return k;
}

// The samples of a one-row picture, or a message on stderr and false.
bool decodeRow(Memory* file, std::vector<uint16_t>* row) {
  PicInfo info;
  PicError error;
  PicDecoder* d = picDecoderOpen(take, file, nullptr, 0, nullptr, &info, &error);
  if (!d) return fprintf(stderr, "open: %s\n", error.message), false;
  row->resize(size_t(info.width) * info.channels);
  bool ok = picDecoderReadRow(d, row->data(), &error);
  if (!ok) fprintf(stderr, "row: %s\n", error.message);
  picDecoderClose(d);
  return ok;
}

}  // namespace

int main() {
  Memory png;
  PicError error;
  PicPngWriter* w = picPngWriterOpen(4, 1, append, &png, &error);
  const uint8_t bits[1] = {0xa0};  // white, black, white, black
  if (!w || !picPngWriterRow(w, bits, &error) || !picPngWriterClose(w, &error))
    return fprintf(stderr, "write: %s\n", error.message), 1;
  Memory pbm;
  const char text[] = "P1 4 1 0101";
  pbm.bytes.assign(text, text + strlen(text));
  std::vector<uint16_t> fromPng, fromPbm;
  if (!decodeRow(&png, &fromPng) || !decodeRow(&pbm, &fromPbm)) return 1;
  if (fromPng != std::vector<uint16_t>{255, 0, 255, 0} || fromPbm != std::vector<uint16_t>{1, 0, 1, 0})
    return fprintf(stderr, "wrong samples\n"), 1;
  // A JPEG open that fails in libjpeg: the archive's code is linked and runs.
  Memory jpeg;
  jpeg.bytes = {0xff, 0xd8, 0xff, 0xd9, 0, 0, 0, 0};
  PicInfo info;
  if (picDecoderOpen(take, &jpeg, nullptr, 0, nullptr, &info, &error) || !strstr(error.message, "JPEG"))
    return fprintf(stderr, "JPEG: %s\n", error.message), 1;
  puts("ok");
  return 0;
}
