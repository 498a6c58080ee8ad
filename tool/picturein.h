// Pictures in (PNG, JPEG, the netpbm family, told apart by their content)
// as a row source of the conversion to WBMP: decoded a row at a time from
// the input's snapshot, turned into 1-bit rows by the host.
#ifndef WBMPTOOL_PICTUREIN_H
#define WBMPTOOL_PICTUREIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "convert.h"
#include "pic_codecs.h"
#include "rows.h"

struct PictureInput {
  PicToneOptions options;
  bool verbose;      // -v: the note of what was made, after the last row
  std::string name;  // the input, as the note names it
  int file;          // the snapshot's
  int64_t length;    // of the snapshot
  int64_t offset;    // of the decoder's next read
  bool readFailed;
  std::string readError;
  PicDecoder* decoder;
  PicInfo info;
  PicError decodeError;
  PicRows rows;
  bool started;
  std::string failure;  // why a row could not be made, for the source
};

// The picture reader as a conversion's source, converting with the
// options' tone, on new state for one conversion that its release frees.
ToolRowSource pictureSource(const ToolOptions& options);

#endif
