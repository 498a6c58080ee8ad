/*
 * Turns a file name into a snapshot with its parsed header, asks the plugin whether it can read
 * that snapshot, and words the reason when it can't. Opening comes first, since the probe and the
 * messages rely on the snapshot and header it fills in. The probe leaves its open error in the
 * input, where the wording picks it up. Closing is valid after an open that failed.
 */
#include "wbmpinput.h"

#include "files.h"
#include "image.h"
#include "results.h"

ToolStep toolOpenWbmpInput(const std::string& name, WbmpInput* input) {
  input->name = name;
  // Cleared before anything can fail, so that closing after a failed snapshot releases nothing.
  input->open = false;
  input->openError = 0;
  std::string error;
  if (!fioTakeSnapshot(name, kToolScratchPrefix, imgWbmpStreamLimit(), &input->snapshot, &error)) {
    return toolFailed(toolInputName(name), error);
  }
  // Set before the header is read: if that read fails, the snapshot is already held and closing
  // must still release it.
  input->open = true;
  if (!imgReadHeader(input->snapshot, &input->header, &error)) {
    return toolFailed(toolInputName(name), "cannot read: " + error);
  }
  return toolDone();
}

void toolCloseWbmpInput(WbmpInput* input) {
  if (input->open) fioReleaseSnapshot(&input->snapshot);
  // Makes a second close do nothing.
  input->open = false;
}

ToolStep toolProbeWbmp(const FilterPlugin& plugin, WbmpInput* input) {
  ImgProbe probe;
  int32_t result = imgProbeSnapshot(plugin, input->snapshot, input->header, &probe);
  // Stored before the failure message is built, because plainWords reads it from the input.
  input->openError = probe.openError;
  // A plugin may accept a file that lacks some of its rows; with extraBytes at -3, FLT_OK becomes
  // FLT_ERR_READ here.
  if (result == FLT_OK && input->header.extraBytes < 0) result = FLT_ERR_READ;
  if (result != FLT_OK) {
    return toolFailed(toolInputName(input->name), "cannot read it as WBMP: " + toolWhyNotWbmp(*input, result));
  }
  return toolDone();
}

namespace {

std::string size(const ImgHeader& header) {
  return std::to_string(header.width) + " x " + std::to_string(header.height);
}

// The order of the tests matters: a changed or unopenable file is reported whatever its header
// says, and the sizes are used only once the header state is IMG_HEADER_OK.
std::string plainWords(const WbmpInput& input, int32_t result) {
  const ImgHeader& header = input.header;
  if (result == IMG_ERR_CHANGED) return "the file changed while it was read; nothing was written";
  if (result == FLT_ERR_OPEN) {
    return "the kernel cannot open it" + (input.openError != 0 ? ": " + fioErrnoText(input.openError) : std::string());
  }
  switch (header.state) {
    case IMG_HEADER_NOT_WBMP: return "not a WBMP image: it does not begin with the two zero bytes of a WBMP header";
    case IMG_HEADER_CUT: return header.fileLength == 0 ? "the file is empty" : "the file ends inside its WBMP header";
    case IMG_HEADER_TOO_LARGE: return "a width or height above 2^31 - 1: the dimension is too large";
    case IMG_HEADER_TOO_LONG: return "the header's integers are padded beyond 2^31 - 1 bytes";
    case IMG_HEADER_OK: break;
  }
  if (header.width == 0 || header.height == 0) return "the image is " + size(header) + ": it has no pixels";
  if (header.extraBytes < 0) {
    return "the file is " + toolBytes(-header.extraBytes) + " shorter than its header promises (" + size(header) +
           " needs " + toolBytes(header.rasterBytes) + " after the " + std::to_string(header.headerLength) +
           "-byte header)";
  }
  // The plugin reads a stream under its 14 probe bytes only when it is
  // exactly one image.
  if (result == FLT_ERR_READ && header.extraBytes > 0 && header.fileLength < 14) {
    return toolFollowTheLastRow(header.extraBytes) +
           ", and the plugin reads a file under 14 bytes only when it is exactly one image";
  }
  if (result == FLT_ERR_FORMAT && header.extraBytes > 0) {
    return toolFollowTheLastRow(header.extraBytes) + ", and the plugin refuses the file for them";
  }
  if (result == FLT_ERR_FORMAT) {
    return "the plugin refuses this header (" + size(header) + " in " + toolBytes(header.headerLength) +
           "), although the file is well formed";
  }
  // Reached when the header explains nothing, so the result code's own text has to serve.
  return imgResultText(result);
}

}  // namespace

std::string toolWhyNotWbmp(const WbmpInput& input, int32_t result) {
  return plainWords(input, result) + " (" + imgResultName(result) + ", " + std::to_string(result) + ")";
}

std::string toolLengthNote(const WbmpInput& input) {
  const ImgHeader& header = input.header;
  // Tested before the sum below, so dropped bytes can't offset a shortfall. With 5 extra bytes
  // kept and 100 dropped, the note counts 105.
  if (header.extraBytes < 0) {
    return "the file is " + toolBytes(-header.extraBytes) + " shorter than its header promises";
  }
  // A stream's bytes beyond what its copy kept follow the last row too.
  const int64_t following = header.extraBytes + input.snapshot.droppedBytes;
  if (following == 0) return std::string();
  return toolFollowTheLastRow(following, input.snapshot.droppedUncounted);
}
