// WBMP out as a 1-bit greyscale PNG, which anyone can view: the conversion's
// row sink, a row at a time.
#ifndef WBMPTOOL_PNGOUT_H
#define WBMPTOOL_PNGOUT_H

#include <string>
#include <vector>

#include "convert.h"
#include "pic_codecs.h"

struct PngOutput {
  int file;
  PicPngWriter* writer;
  bool invert;  // the palette's index 0 is light
  std::vector<uint8_t> flipped;
  std::string writeError;
  std::string failure;  // why a row could not be written, for the sink
};

// The PNG writer as a conversion's sink, on state that the caller owns for
// the conversion and ends with pngOutputEnd, whatever its outcome.
ToolRowSink pngSink(PngOutput* output);
void pngOutputEnd(PngOutput* output);

#endif
