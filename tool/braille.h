// A 1-bit picture as braille text for a terminal: each character a cell of
// 2 x 4 pixels, each raised dot a black pixel (U+2800 plus the dots' bits),
// exact when the picture fits the columns, else scaled down by area in
// linear light and dithered, so that its tone is kept.
#ifndef WBMPTOOL_BRAILLE_H
#define WBMPTOOL_BRAILLE_H

#include "convert.h"

// The default columns: the terminal's that file is, else this many.
const unsigned kToolShowColumns = 80;
const unsigned kToolShowMostColumns = 10000;

// show: the braille writer as a conversion's sink, to standard output. The
// scaling pulls rows that the load pushes, so it holds the picture's packed
// rows (an eighth of a byte a pixel); its release frees them.
ToolRowSink brailleSink(const ToolOptions& options);

// fromimage --show: source as it is, its rows also kept and shown once
// the WBMP is written, on standard output, or on standard error when the
// WBMP goes to standard output. Its release releases source too.
ToolRowSource toolShownSource(const ToolRowSource& source, const ToolOptions& options);

#endif
