// Writes the hostile pictures (hostile_pictures.h) into the current folder,
// and their names with the verdict expected, one a line: NAME STATUS.
// Usage: picture_fixtures
#include <cstdio>

#include "hostile_pictures.h"

int main() {
  for (const HostilePicture& picture : hostilePictures()) {
    FILE* file = std::fopen(picture.name, "wb");
    if (!file || std::fwrite(picture.bytes.data(), 1, picture.bytes.size(), file) != picture.bytes.size() ||
        std::fclose(file) != 0) {
      std::perror(picture.name);
      return 1;
    }
    std::printf("%s %s\n", picture.name, picture.status == PIC_OK ? "ok" : "refused");
  }
  return 0;
}
