/* The floor for a conversion of large files: a plain read, invert and
 * write in 128 KB blocks, with no format, no checks and no scratch file.
 * With -s the output is flushed to the disk before it is closed, as the
 * tool flushes its outputs.
 * Usage: invert_floor [-s] IN OUT */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 131072 };

int main(int argc, char** argv) {
  const int sync = argc == 4 && strcmp(argv[1], "-s") == 0;
  if (argc != 3 + sync) {
    fprintf(stderr, "usage: invert_floor [-s] IN OUT\n");
    return 2;
  }
  const int in = open(argv[1 + sync], O_RDONLY);
  const int out = open(argv[2 + sync], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) {
    perror("invert_floor");
    return 1;
  }
  static uint32_t block[kBlock / 4];
  for (;;) {
    const ssize_t got = read(in, block, sizeof(block));
    if (got < 0) {
      perror("invert_floor: read");
      return 1;
    }
    if (got == 0) break;
    for (size_t i = 0; i < ((size_t)got + 3) / 4; ++i) block[i] = ~block[i];
    if (write(out, block, (size_t)got) != got) {
      perror("invert_floor: write");
      return 1;
    }
  }
  if ((sync && fsync(out) != 0) || close(out) != 0) {
    perror("invert_floor: close");
    return 1;
  }
  return 0;
}
