// C arrays out of and into WBMP: the toc sink writes a header (or the raw
// bytes) in the layout and ink the options ask, the fromc source reads one
// back (picture/carray.h holds the layouts and the header's text).
#ifndef WBMPTOOL_ARRAYFILE_H
#define WBMPTOOL_ARRAYFILE_H

#include "convert.h"

// Each on new state for one conversion that its release frees.
ToolRowSink arraySink(const ToolOptions& options);
ToolRowSource arraySource(const ToolOptions& options);

// The C name of the picture that a conversion writes: the output's base
// name without its last ending (standard output: the input's), made a
// valid identifier as picArrayIdentifier makes it. toc and toxbm use it.
std::string toolArrayName(const ToolOptions& options);

#endif
