// Pictures in (PNG, JPEG, GIF, BMP, the netpbm family, told apart by their content)
// as a row source of the conversion to WBMP: decoded a row at a time from
// the input's snapshot, turned into 1-bit rows by the host.
#ifndef WBMPTOOL_PICTUREIN_H
#define WBMPTOOL_PICTUREIN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "palette.h"
#include "pic_codecs.h"
#include "prefetch.h"
#include "rows.h"

struct PictureInput {
  PicToneOptions options;
  uint32_t frame;                    // of a GIF, 1 the first
  bool verbose;                      // -v: the note of what was made, after the last row
  std::string name;                  // the input, as the note names it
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
  // Two planes: their converter, and the second plane's packed rows, held
  // while the first plane's are saved (a bit a pixel), so that the picture
  // is decoded and dithered once. Shown turned, the first plane's are held
  // too, before its first row is saved; both as stored, width x height.
  const PicPalette* palette;
  PicPlanes* planes;
  PicTurn turn;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> first;
  std::vector<uint8_t> second;
  std::string failure;  // why a row could not be made, for the source
};

// The picture reader as a conversion's source, converting with the
// options' tone (into the options' palette's two planes, when it is set),
// on new state for one conversion that its release frees.
ToolRowSource pictureSource(const ToolOptions& options);

#endif
