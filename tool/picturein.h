// Pictures in (PNG, JPEG, the netpbm family, told apart by their content)
// as a row source of the conversion to WBMP: decoded a row at a time from
// the input's snapshot, turned into 1-bit rows by the host.
#ifndef WBMPTOOL_PICTUREIN_H
#define WBMPTOOL_PICTUREIN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "pic_codecs.h"
#include "prefetch.h"
#include "rows.h"

struct PictureInput {
  PicToneOptions options;
  int file;                          // the snapshot's
  int64_t length;                    // of the snapshot
  int64_t offset;                    // of the next read from the file
  std::unique_ptr<uint8_t[]> block;  // read from the file, taken by the decoder
  size_t blockTaken, blockHeld;
  bool readFailed;
  std::string readError;
  PicDecoder* decoder;
  PicInfo info;
  PicError decodeError;
  PicRows rows;
  RowPrefetch* ahead;  // the pass's rows read ahead; null for in line
  int32_t rowsInLine;  // of the pass, read on this thread
  bool started;
  std::string failure;  // why a row could not be made, for the source
};

// The picture reader as a conversion's source, converting with the
// options' tone, on new state for one conversion that its release frees.
ToolRowSource pictureSource(const ToolOptions& options);

#endif
