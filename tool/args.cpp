#include "args.h"

#include <algorithm>
#include <cstdlib>

#include "batch.h"
#include "braille.h"
#include "choices.h"
#include "panels.h"
#include "pic_codecs.h"

namespace {

// The usage's notes are broken into lines of at most this many characters.
const size_t kUsageWidth = 72;

void refuse(ToolArguments* parsed, const std::string& why) {
  parsed->action = TOOL_USAGE_ERROR;
  parsed->usageError = why;
}

// The operands' count for the form given, once the options are read.
void checkOperands(ToolArguments* parsed) {
  const ToolCommand* command = parsed->command;
  const std::string name = command->name;
  for (const std::string& operand : parsed->operands) {
    if (operand.empty()) return refuse(parsed, "an empty file name");
  }
  if (parsed->batched && parsed->operands.empty()) return refuse(parsed, name + " -o needs at least one file");
  if (!parsed->batched && parsed->jobs != 0) return refuse(parsed, "-j only applies with -o");
  if (parsed->operands.size() < command->fewest) return refuse(parsed, name + " needs at least one file");
  if (!parsed->batched && parsed->operands.size() > command->most) {
    if (command->most == 0) return refuse(parsed, name + " takes no files");
    return refuse(parsed, command->input == nullptr ? name + " takes at most a directory" : "too many files");
  }
}

// A whole decimal number from low to high, or -1.
long wholeNumber(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high ? value : -1;
}

// The names of a table's rows as a sentence says them: "a, b or c".
template <typename Row>
std::string spokenNames(const Row* rows, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += rows[i].name;
  }
  return text;
}

std::string spokenChoices(PicChoices choices) { return spokenNames(choices.rows, choices.count); }

void storeInvert(PicToneOptions* tone, int value) { tone->invert = value != 0; }
void storeDither(PicToneOptions* tone, int value) { tone->dither = static_cast<PicDither>(value); }
void storeBackground(PicToneOptions* tone, int value) { tone->blackBackground = value != 0; }
void storeFit(PicToneOptions* tone, int value) { tone->fit = static_cast<PicFit>(value); }

std::string takeThreshold(const std::string& value, PicToneOptions* tone) {
  std::string number = value;
  if (!number.empty() && number.back() == '%') number.pop_back();
  const long percent = wholeNumber(number, 0, 100);
  if (percent < 0) return "--threshold takes a whole percentage from 0 to 100, not '" + value + "'";
  tone->thresholdPercent = static_cast<int>(percent);
  return std::string();
}

// WxH: the display's pixels, or a raw array's.
std::string readSize(const std::string& value, int32_t* outWidth, int32_t* outHeight) {
  const size_t x = value.find_first_of("xX");
  const long width = x == std::string::npos ? -1 : wholeNumber(value.substr(0, x), 1, PIC_MAX_SIDE);
  const long height = x == std::string::npos ? -1 : wholeNumber(value.substr(x + 1), 1, PIC_MAX_SIDE);
  if (width < 0 || height < 0) {
    return "--size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(PIC_MAX_SIDE) + ", not '" + value + "'";
  }
  // An output is held to the pixels an input may have.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > PIC_DEFAULT_MAX_PIXELS) {
    return "--size " + value + " is " + std::to_string(pixels) + " pixels, more than the " +
           std::to_string(PIC_DEFAULT_MAX_PIXELS) + " (2^28) an output may have";
  }
  *outWidth = static_cast<int32_t>(width);
  *outHeight = static_cast<int32_t>(height);
  return std::string();
}

std::string takeSize(const std::string& value, PicToneOptions* tone) {
  return readSize(value, &tone->outWidth, &tone->outHeight);
}

// An option of a table: a flag, one of a table's names (stored as its
// value), or a value that take reads; Target is what it sets.
template <typename Target>
struct OptionRow {
  const char* flag;
  PicChoices choices;                                             // none but for a choice
  void (*store)(Target* target, int value);                       // a flag's (with 1) or a choice's
  std::string (*take)(const std::string& value, Target* target);  // "" when taken, else why not
};

// The picture options.
typedef OptionRow<PicToneOptions> PictureOption;

const PictureOption kPictureOptions[] = {
    {"--dither", kPicDithers, storeDither, nullptr}, {"--threshold", {}, nullptr, takeThreshold},
    {"--invert", {}, storeInvert, nullptr},          {"--background", kPicBackgrounds, storeBackground, nullptr},
    {"--fit", kPicFits, storeFit, nullptr},          {"--size", {}, nullptr, takeSize},
};

bool takesNoValue(const PictureOption& option) { return option.take == nullptr && option.choices.count == 0; }

template <typename Target, size_t count>
const OptionRow<Target>* findOption(const OptionRow<Target> (&table)[count], const std::string& arg) {
  for (const OptionRow<Target>& option : table) {
    if (arg == option.flag) return &option;
  }
  return nullptr;
}

// One option with its value; "" when it is taken, else why not.
template <typename Target>
std::string takeOption(const OptionRow<Target>& option, const std::string& value, Target* target) {
  if (option.take != nullptr) return option.take(value, target);
  for (size_t i = 0; i < option.choices.count; ++i) {
    if (value == option.choices.rows[i].name) {
      option.store(target, option.choices.rows[i].value);
      return std::string();
    }
  }
  return std::string(option.flag) + " takes " + spokenChoices(option.choices) + ", not '" + value + "'";
}

// --panel sets the box and, unless --fit is given, contains the picture.
std::string applyPanel(const PicPanel& panel, bool fitGiven, bool sizeGiven, PicToneOptions* tone) {
  if (sizeGiven) return "--panel " + std::string(panel.name) + " sets the size; it takes no --size";
  tone->outWidth = panel.width;
  tone->outHeight = panel.height;
  if (!fitGiven) tone->fit = PIC_FIT_CONTAIN;
  return std::string();
}

// The names of choices as a usage lists them: "a|b|c".
std::string listedChoices(PicChoices choices) {
  std::string text;
  for (size_t i = 0; i < choices.count; ++i) text += (i > 0 ? "|" : "") + std::string(choices.rows[i].name);
  return text;
}

// The C arrays' options. Which command takes which is checkArrayOptions's.
typedef OptionRow<ToolArrayOptions> ArrayOption;

void storeLayout(ToolArrayOptions* array, int value) { array->layout = static_cast<PicLayout>(value); }
void storeInk(ToolArrayOptions* array, int value) { array->inkIsBlack = value != 0; }
void storeForm(ToolArrayOptions* array, int value) { array->raw = value != 0; }

std::string takeName(const std::string& value, ToolArrayOptions* array) {
  if (!picArrayIsIdentifier(value)) {
    return "--name takes a C identifier (letters, digits and '_', not first a digit, not a keyword), not '" + value +
           "'";
  }
  array->name = value;
  return std::string();
}

std::string takeArraySize(const std::string& value, ToolArrayOptions* array) {
  int32_t width = 0;
  int32_t height = 0;
  const std::string why = readSize(value, &width, &height);
  array->width = static_cast<uint32_t>(width);
  array->height = static_cast<uint32_t>(height);
  return why;
}

const ArrayOption kArrayOptions[] = {
    {"--layout", kPicLayouts, storeLayout, nullptr}, {"--ink", kPicInks, storeInk, nullptr},
    {"--as", kPicArrayForms, storeForm, nullptr},    {"--name", {}, nullptr, takeName},
    {"--size", {}, nullptr, takeArraySize},
};

// A header names its layout, ink and size; raw bytes need them given. A
// reader has no name to give, a writer no size to take.
std::string checkArrayOptions(const ToolCommand& command, const ToolArrayOptions& array,
                              const std::vector<std::string>& given) {
  const auto has = [&given](const char* flag) { return std::find(given.begin(), given.end(), flag) != given.end(); };
  const std::string name = command.name;
  if (command.source == nullptr) {
    return has("--size") ? name + " takes the picture's own size; --size is for fromc --as raw" : std::string();
  }
  if (has("--name")) return name + " names no array; --name is for toc";
  if (!array.raw) {
    for (const char* flag : {"--size", "--layout", "--ink"}) {
      if (has(flag))
        return name + " reads the layout, ink and size from the header's comment; " + flag + " is for --as raw";
    }
    return std::string();
  }
  if (!has("--size") || !has("--layout") || !has("--ink")) {
    return name + " --as raw needs --size WIDTHxHEIGHT, --layout " + listedChoices(kPicLayouts) + " and --ink " +
           listedChoices(kPicInks) + ": raw bytes do not say them";
  }
  return std::string();
}

// text in lines of at most width characters, broken at spaces.
std::string wrapped(const std::string& text, size_t width) {
  std::string lines;
  size_t lineLength = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(' ', start), text.size());
    const size_t word = end - start;
    if (lineLength > 0 && lineLength + 1 + word > width) {
      lines += '\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      lines += ' ';
      lineLength += 1;
    }
    lines.append(text, start, word);
    lineLength += word;
    start = end + 1;
  }
  return lines + '\n';
}

}  // namespace

void toolParseArguments(const std::vector<std::string>& args, ToolArguments* parsed) {
  parsed->action = TOOL_RUN;
  parsed->command = nullptr;
  parsed->batched = false;
  parsed->folder.clear();
  parsed->jobs = 0;
  parsed->operands.clear();
  parsed->options = ToolOptions();
  picToneDefaults(&parsed->options.tone);
  parsed->options.array = ToolArrayOptions();
  if (args.empty()) return refuse(parsed, "no command given");
  // Options before the command: help and the version.
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "help") {
    parsed->action = TOOL_SHOW_USAGE;
    return;
  }
  if (first == "--version") {
    parsed->action = TOOL_SHOW_VERSION;
    return;
  }
  parsed->command = toolFindCommand(first);
  if (parsed->command == nullptr) return refuse(parsed, "unknown command '" + first + "'");

  bool optionsEnded = false;
  bool fitGiven = false;
  bool sizeGiven = false;
  std::vector<std::string> arrayFlags;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      parsed->action = TOOL_SHOW_USAGE;
      return;
    } else if (!optionsEnded && parsed->command->takesFolder && arg == "-o") {
      if (parsed->batched) return refuse(parsed, "-o is given twice: one run writes into one folder");
      if (i + 1 == args.size()) return refuse(parsed, "-o needs a directory");
      parsed->folder = args[++i];
      if (parsed->folder.empty()) return refuse(parsed, "an empty directory name after -o");
      parsed->batched = true;
    } else if (!optionsEnded && parsed->command->takesFolder && (arg == "-j" || arg == "--jobs")) {
      if (i + 1 == args.size()) return refuse(parsed, arg + " needs a number");
      const long jobs = wholeNumber(args[++i], 1, kToolMostJobs);
      if (jobs < 0) {
        return refuse(parsed, arg + " takes a whole number of conversions at a time from 1 to " +
                                  std::to_string(kToolMostJobs) + ", not '" + args[i] + "'");
      }
      parsed->jobs = static_cast<unsigned>(jobs);
    } else if (!optionsEnded && parsed->command->takesPictureOptions && findOption(kPictureOptions, arg) != nullptr) {
      const PictureOption& option = *findOption(kPictureOptions, arg);
      fitGiven = fitGiven || option.store == storeFit;
      sizeGiven = sizeGiven || option.take == takeSize;
      if (takesNoValue(option)) {
        option.store(&parsed->options.tone, 1);
      } else if (i + 1 == args.size()) {
        return refuse(parsed, arg + " needs a value");
      } else {
        const std::string why = takeOption(option, args[++i], &parsed->options.tone);
        if (!why.empty()) return refuse(parsed, why);
      }
    } else if (!optionsEnded && parsed->command->takesArrayOptions && findOption(kArrayOptions, arg) != nullptr) {
      if (i + 1 == args.size()) return refuse(parsed, arg + " needs a value");
      const std::string why = takeOption(*findOption(kArrayOptions, arg), args[++i], &parsed->options.array);
      if (!why.empty()) return refuse(parsed, why);
      arrayFlags.push_back(arg);
    } else if (!optionsEnded && parsed->command->takesPictureOptions && arg == "--panel") {
      if (i + 1 == args.size()) return refuse(parsed, "--panel needs a panel's name");
      parsed->options.panel = picFindPanel(args[++i].c_str());
      if (parsed->options.panel == nullptr) {
        return refuse(parsed, "--panel takes " + spokenNames(kPicPanels, kPicPanelCount) + ", not '" + args[i] + "'");
      }
    } else if (!optionsEnded && parsed->command->takesPictureOptions && (arg == "-v" || arg == "--verbose")) {
      parsed->options.verbose = true;
    } else if (!optionsEnded && parsed->command->takesShow && arg == "--show") {
      parsed->options.show = true;
    } else if (!optionsEnded && (parsed->command->takesShow || parsed->command->takesWidth) && arg == "--width") {
      if (i + 1 == args.size()) return refuse(parsed, "--width needs a number of columns");
      const long columns = wholeNumber(args[++i], 1, kToolShowMostColumns);
      if (columns < 0) {
        return refuse(parsed, "--width takes a whole number of columns from 1 to " +
                                  std::to_string(kToolShowMostColumns) + ", not '" + args[i] + "'");
      }
      parsed->options.showColumns = static_cast<unsigned>(columns);
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return refuse(parsed, "unknown option '" + arg + "'");
    } else {
      parsed->operands.push_back(arg);
    }
  }
  if (parsed->options.panel != nullptr) {
    const std::string why = applyPanel(*parsed->options.panel, fitGiven, sizeGiven, &parsed->options.tone);
    if (!why.empty()) return refuse(parsed, why);
  }
  // A fit with no box to fit into would be silently ignored.
  if (fitGiven && !sizeGiven && parsed->options.panel == nullptr)
    return refuse(parsed, "--fit needs --size WIDTHxHEIGHT, the box to fit the picture into");
  if (parsed->command->takesArrayOptions) {
    const std::string why = checkArrayOptions(*parsed->command, parsed->options.array, arrayFlags);
    if (!why.empty()) return refuse(parsed, why);
  }
  // A batch's pictures, shown side by side by its jobs, would be a jumble.
  if (parsed->options.show && parsed->batched) return refuse(parsed, "--show shows one picture: it takes no -o");
  if (parsed->command->takesShow && parsed->options.showColumns != 0 && !parsed->options.show) {
    return refuse(parsed, "--width is the width of --show");
  }
  checkOperands(parsed);
}

std::string toolPictureOptionsNote() {
  PicToneOptions defaults;
  picToneDefaults(&defaults);
  const std::string dither = picChoiceName(kPicDithers, defaults.dither);
  const std::string background = picChoiceName(kPicBackgrounds, defaults.blackBackground);
  const std::string fit = picChoiceName(kPicFits, defaults.fit);
  const std::string cut = picChoiceName(kPicDithers, PIC_DITHER_NONE);
  return wrapped("Picture options: --dither " + listedChoices(kPicDithers) + " (" + dither +
                     "), --threshold PERCENT (" + std::to_string(defaults.thresholdPercent) + ", for " + cut +
                     "), --invert, --background " + listedChoices(kPicBackgrounds) + " (" + background +
                     ", under transparency), --size WxH with --fit " + listedChoices(kPicFits) + " (" + fit +
                     "), or --panel NAME: its size, " + fit +
                     " unless --fit says otherwise, stored as its driver stores it (wbmptool panels lists them). " +
                     picChoiceName(kPicDithers, PIC_DITHER_AUTO) +
                     " cuts text, lines and flat areas clean and dithers photographs with " +
                     picChoiceName(kPicDithers, PIC_DITHER_FLOYD) +
                     ", region by region. A picture of one dark and one light colour kept at its own size converts "
                     "exactly, darker to black; resampled, its greys are dithered like any picture's. -v says what "
                     "was made of the picture, and where.",
                 kUsageWidth);
}

std::string toolArrayOptionsNote() {
  const ToolArrayOptions defaults;
  return wrapped("Array options: --layout " + listedChoices(kPicLayouts) + " (" +
                     picChoiceName(kPicLayouts, defaults.layout) +
                     "; rows with the leftmost pixel in the most or the least significant bit, or pages of 8 rows "
                     "a byte a column, the top row in the least), --ink " +
                     listedChoices(kPicInks) + " (" + picChoiceName(kPicInks, defaults.inkIsBlack) +
                     "; a set bit is black, or white), --as " + listedChoices(kPicArrayForms) + " (" +
                     picChoiceName(kPicArrayForms, defaults.raw) +
                     "; raw: the bytes alone), toc --name N (made of OUT's name, or IN's), fromc --as raw --size WxH.",
                 kUsageWidth);
}
