// WBMP out as a 1-bit greyscale PNG, which anyone can view: the conversion's
// row sink, a row at a time.
#ifndef WBMPTOOL_PNGOUT_H
#define WBMPTOOL_PNGOUT_H

#include "convert.h"

// The PNG writer as a conversion's sink, on new state for one conversion
// that its release frees (options are not its to use).
ToolRowSink pngSink(const ToolOptions& options);

#endif
