// panels: the table of panels that fromimage --panel reads, one line a
// panel under a header line, in columns that awk or cut -w can split.
#include <cstdio>
#include <string>

#include "choices.h"
#include "commands.h"
#include "panels.h"

namespace {

// WxH, with "-" for a height that follows the picture.
std::string sizeText(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + (height == 0 ? std::string("-") : std::to_string(height));
}

}  // namespace

int toolPanels(const FilterPlugin& plugin, const std::vector<std::string>& operands) {
  (void)plugin;
  (void)operands;
  const char* const format = "%-15s %-8s %-8s %-8s %-8s %s\n";
  std::printf(format, "name", "kind", "size", "stored", "rotation", "layout");
  for (const PicPanel& panel : kPicPanels) {
    std::printf(format, panel.name, panel.kind, sizeText(panel.width, panel.height).c_str(),
                sizeText(panel.storedWidth, panel.storedHeight).c_str(), std::to_string(panel.rotation).c_str(),
                picChoiceName(kPicLayouts, panel.layout));
  }
  return 0;  // main flushes standard output and says when it cannot
}
