// WBMP out as what devices and their firmware load: X11 XBM text and a
// 1-bit BMP, each a conversion's row sink.
#ifndef WBMPTOOL_DEVICEOUT_H
#define WBMPTOOL_DEVICEOUT_H

#include <string>

#include "convert.h"

// The XBM writer, a row at a time; its picture is named after options.out,
// or options.in when that is standard output. Its release frees it.
ToolRowSink xbmSink(const ToolOptions& options);

// The BMP writer. A BMP stores its last row first while the load gives
// the first row first: each row is written at its place in the file, so
// only one row is held. Its release frees it.
ToolRowSink bmpSink(const ToolOptions& options);

#endif
