/* The floor for turning a PNG into a WBMP: only the work no converter can
   skip. The file is read in 128 KB blocks, its image data inflated by the
   same 32-bit zlib as the tool's, and each row's filter undone into one row
   (the previous row kept for the filters that read it). No CRCs, no
   colours, no dithering and no output. Non-interlaced pictures only.
   Usage: png_floor IN.png */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

enum { kBlock = 131072 };

struct Floor {
  int file;
  uint8_t block[kBlock];
  size_t have, at; /* bytes in block, the next one taken */
  z_stream z;
  uint32_t idatLeft; /* of the IDAT chunk under way */
  int inIdat;
};

static int fill(struct Floor* f) {
  const ssize_t got = read(f->file, f->block, sizeof(f->block));
  if (got <= 0) return 0;
  f->have = (size_t)got;
  f->at = 0;
  return 1;
}

/* Copies or skips (to null) count bytes of the file. */
static int take(struct Floor* f, uint8_t* to, size_t count) {
  while (count > 0) {
    if (f->at == f->have && !fill(f)) return 0;
    size_t n = f->have - f->at;
    if (n > count) n = count;
    if (to != NULL) memcpy(to, f->block + f->at, n), to += n;
    f->at += n;
    count -= n;
  }
  return 1;
}

static uint32_t be32(const uint8_t* b) {
  return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

/* Moves to the next IDAT's data, skipping every other chunk and the CRCs. */
static int nextIdat(struct Floor* f) {
  if (f->inIdat && !take(f, NULL, 4)) return 0;
  for (;;) {
    uint8_t head[8];
    if (!take(f, head, 8)) return 0;
    const uint32_t length = be32(head);
    if (memcmp(head + 4, "IDAT", 4) == 0) {
      f->idatLeft = length;
      f->inIdat = 1;
      return 1;
    }
    if (memcmp(head + 4, "IEND", 4) == 0 || !take(f, NULL, (size_t)length + 4)) return 0;
  }
}

/* Inflates exactly count bytes into out. */
static int inflateInto(struct Floor* f, uint8_t* out, size_t count) {
  f->z.next_out = out;
  f->z.avail_out = (uInt)count;
  while (f->z.avail_out > 0) {
    if (f->z.avail_in == 0) {
      while (f->idatLeft == 0)
        if (!nextIdat(f)) return 0;
      if (f->at == f->have && !fill(f)) return 0;
      size_t n = f->have - f->at;
      if (n > f->idatLeft) n = f->idatLeft;
      f->z.next_in = f->block + f->at;
      f->z.avail_in = (uInt)n;
      f->at += n;
      f->idatLeft -= (uint32_t)n;
    }
    const int rc = inflate(&f->z, Z_NO_FLUSH);
    if (rc != Z_OK && !(rc == Z_STREAM_END && f->z.avail_out == 0)) return 0;
  }
  return 1;
}

static uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return (uint8_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

/* Undoes row's filter in place against prior (zeros above the first row);
   bpp bytes a pixel, at least 1. */
static int unfilter(int type, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
  size_t i;
  switch (type) {
    case 0: return 1;
    case 1:
      for (i = bpp; i < bytes; i++) row[i] = (uint8_t)(row[i] + row[i - bpp]);
      return 1;
    case 2:
      for (i = 0; i < bytes; i++) row[i] = (uint8_t)(row[i] + prior[i]);
      return 1;
    case 3:
      for (i = 0; i < bpp; i++) row[i] = (uint8_t)(row[i] + (prior[i] >> 1));
      for (; i < bytes; i++) row[i] = (uint8_t)(row[i] + ((row[i - bpp] + prior[i]) >> 1));
      return 1;
    case 4:
      for (i = 0; i < bpp; i++) row[i] = (uint8_t)(row[i] + prior[i]);
      for (; i < bytes; i++) row[i] = (uint8_t)(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      return 1;
    default: return 0;
  }
}

int main(int argc, char** argv) {
  static struct Floor f;
  if (argc != 2) {
    fprintf(stderr, "usage: png_floor IN.png\n");
    return 2;
  }
  f.file = open(argv[1], O_RDONLY);
  uint8_t head[33];
  if (f.file < 0 || !take(&f, head, sizeof(head)) || memcmp(head + 12, "IHDR", 4) != 0 || head[28] != 0) {
    fprintf(stderr, "png_floor: not a non-interlaced PNG\n");
    return 1;
  }
  const uint32_t width = be32(head + 16), height = be32(head + 20);
  static const unsigned kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
  const unsigned colourType = head[25] < 7 ? head[25] : 1;
  const size_t bits = (size_t)head[24] * kSamples[colourType];
  const size_t bytes = ((size_t)width * bits + 7) / 8, bpp = bits >= 8 ? bits / 8 : 1;
  /* Two rows, each after room for its filter byte; the first prior row is
     zeros, as the format has it. */
  uint8_t* store = calloc(2, bytes + 16);
  if (store == NULL || inflateInit(&f.z) != Z_OK) return 1;
  uint8_t* row = store + 8;
  uint8_t* prior = store + bytes + 24;
  unsigned checksum = 0;
  for (uint32_t y = 0; y < height; y++) {
    if (!inflateInto(&f, row - 1, bytes + 1) || !unfilter(row[-1], row, prior, bytes, bpp)) {
      fprintf(stderr, "png_floor: damaged image data at row %u\n", y);
      return 1;
    }
    checksum += row[y % bytes];
    uint8_t* swap = row;
    row = prior;
    prior = swap;
  }
  inflateEnd(&f.z);
  free(store);
  close(f.file);
  /* Something of the rows is used, so that no step can be left out. */
  return checksum == 0xFFFFFFFFu ? 3 : 0;
}
