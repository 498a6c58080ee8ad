// Damaged and unusual pictures that both platforms must judge alike, each
// with the verdict it gets: the codecs' test decodes them, and
// picture_fixtures writes them for the native and Windows tools' comparison.
#ifndef TESTS_PICTURE_CODECS_HOSTILE_PICTURES_H
#define TESTS_PICTURE_CODECS_HOSTILE_PICTURES_H

#include <cstdint>
#include <vector>

#include "pic_codecs.h"

struct HostilePicture {
  const char* name;  // a file name, its ending the format's
  std::vector<uint8_t> bytes;
  PicStatus status;     // PIC_OK: decoded whole
  const char* message;  // a part of the failure's message, or null
};

std::vector<HostilePicture> hostilePictures();

#endif
