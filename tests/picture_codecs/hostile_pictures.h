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

// What files say of their colours and orientation, for the pictures above
// and the codecs' test.
extern const double kAdobePrimaries[6];  // red, green and blue x, y
extern const double kSrgbPrimaries[6];
// Little CMS's profile of an RGB space (the primaries xy, D65 white, one
// gamma), or with grey of a grey one.
std::vector<uint8_t> iccProfile(double gamma, const double xy[6], bool grey = false);
// The same space as a table (AToB0) and no matrix: the one kind of profile
// whose luminance Little CMS gives pixel by pixel.
std::vector<uint8_t> iccLutProfile(double gamma, const double xy[6]);
// An iCCP chunk's body holding profile.
std::vector<uint8_t> iccpBody(const std::vector<uint8_t>& profile);
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};
// EXIF's TIFF structure: one directory of entries at directory, which
// claims entryCount of them (-1: as many as there are), then a next
// directory that is itself again.
std::vector<uint8_t> exifTiff(bool bigEndian, const std::vector<TiffEntry>& entries, uint32_t directory = 8,
                              int entryCount = -1);
// APPn markers after a JPEG's SOI, each the name's nameBytes, then a body.
std::vector<uint8_t> withJpegApp(std::vector<uint8_t> jpeg, int app, const char* name, size_t nameBytes,
                                 const std::vector<std::vector<uint8_t>>& bodies);

#endif
