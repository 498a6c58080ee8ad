// The tool's two conversions: a WBMP's rows into a row sink (an output
// format's writer), and a row source (an input format's reader) into a
// WBMP. A new format is a sink or a source maker and a row of the command
// table. Every output appears only once complete (output.h).
#ifndef WBMPTOOL_CONVERT_H
#define WBMPTOOL_CONVERT_H

#include <cstdint>
#include <string>

#include "carray.h"
#include "image.h"
#include "palette.h"
#include "panels.h"
#include "plugin.h"
#include "snapshot.h"
#include "tone.h"

// The C arrays' options (toc, fromc).
struct ToolArrayOptions {
  PicLayout layout = PIC_LAYOUT_ROWS_MSB;
  bool inkIsBlack = true;
  std::string name;  // "": made of the file's name
  bool raw = false;  // --as raw: the bytes alone
  // --size, for raw bytes in: 0 x 0 when not given.
  uint32_t width = 0;
  uint32_t height = 0;
};

// What the options of a command line ask of each conversion.
struct ToolOptions {
  PicToneOptions tone;     // for pictures in
  ToolArrayOptions array;  // for C arrays out and in
  // --panel: the picture fitted to it as seen, then stored as its driver
  // stores it; null for none.
  const PicPanel* panel = nullptr;
  // --palette: the inks of two planes, each written as a WBMP; null for
  // the one plane of black and white.
  const PicPalette* palette = nullptr;
  // --frame: which frame of a GIF, 1 the first, as a viewer shows it.
  uint32_t frame = 1;
  bool show = false;         // --show: the WBMP written is shown as braille
  bool verbose = false;      // -v: what fromimage made of the picture, said after its last row
  unsigned showColumns = 0;  // --width: the braille's columns; 0 the terminal's
  // The conversion's own files, which toolConvert fills in: a C array or
  // an XBM is named after one.
  std::string in;
  std::string out;
  std::string secondOut;  // the second plane's, given by the command line or the batch
};

// Where the rows of a loaded WBMP go. user is the writer's state, handed
// to every call.
struct ToolRowSink {
  const char* format;  // for messages: "PBM"
  void* user;
  // Starts the output in file, open for writing: width x height rows whose
  // bits index palette. writeBack: the file is flushed at its end, so the
  // disk may start writing as it grows. false with the cause.
  bool (*begin)(void* user, int file, int32_t width, int32_t height, const uint32_t palette[2], bool writeBack,
                std::string* error);
  // One row, top row first (image.h's layout); false stops the load, and
  // failure then says why.
  ImgRowSink row;
  // Completes the output after the last row. false with the cause.
  bool (*end)(void* user, std::string* error);
  // Why row stopped the load: "" when it did not.
  std::string (*failure)(void* user);
  // Frees the writer and what it holds, once the conversion is over,
  // whatever its outcome.
  void (*release)(void* user);
};

// Where the rows of a saved WBMP come from. user is the reader's state.
struct ToolRowSource {
  const char* format;  // for messages: "PBM"
  void* user;
  // How much of a stream the input's snapshot copies.
  FioStreamLimit limit;
  // Reads the header of the input in file, open for reading at its start
  // and of this length, and gives its size. false with the cause: a file
  // too short for the rows its header promises fails here, before any
  // memory is taken for them.
  bool (*begin)(void* user, int file, int64_t length, int32_t* width, int32_t* height, std::string* error);
  // Fills one row in the load's palette (a stored 0 black, 1 white), top
  // row first; false stops the save, and failure then says why.
  ImgRowSource row;
  std::string (*failure)(void* user);
  // A source of two planes: the second one's rows, top row first, asked
  // for once every row of the first is out; null for one plane.
  ImgRowSource secondRow;
  // After the last row: what the input holds beyond the picture, for a
  // warning ("" for nothing worth saying).
  std::string (*leftOver)(void* user);
  // Frees the reader and what it holds, once the conversion is over,
  // whatever its outcome.
  void (*release)(void* user);
};

// A new writer or reader for one conversion, as the options ask. Memory
// runs out as the tool's strings do: it throws.
typedef ToolRowSink (*ToolSinkMaker)(const ToolOptions& options);
typedef ToolRowSource (*ToolSourceMaker)(const ToolOptions& options);

// in ("-": standard input) to out ("-": standard output) through the
// plugin. Returns the exit status: 0, or 1 with the message printed. The
// sink or the source is released, whatever the outcome.
int toolWbmpToSink(const FilterPlugin& plugin, const std::string& in, const std::string& out, const ToolRowSink& sink);
int toolSourceToWbmp(const FilterPlugin& plugin, const std::string& in, const std::string& out,
                     const ToolRowSource& source);
// The same for a source of two planes, the first to out and the second to
// secondOut: both are written whole before either is put in place, and a
// failure leaves both targets as they were (but when the second cannot be
// put in place once the first is: a first that is new is removed again,
// one that replaced a file stays, and the message says so). A folder that
// cannot be flushed leaves both in place, as it leaves one output.
int toolSourceToPlanes(const FilterPlugin& plugin, const std::string& in, const std::string& out,
                       const std::string& secondOut, const ToolRowSource& source);

#endif
