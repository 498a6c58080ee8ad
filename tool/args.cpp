/*
 * Turns the words of a command line into a filled-in request, or into a usage error with its
 * reason, and words the option notes of the usage text. toolParseArguments reads left to right,
 * looks each option up in kOptions for the command in hand, and lets the row's function write into
 * ToolOptions. Rules that tie options together wait until the whole list is read, because options
 * may come in any order. Those rules often consult the list of flags given, since a stored value
 * may equal its default. Value readers and rule checks return an empty string for success and the
 * refusal's text otherwise. The notes take their choice names from the same tables the parser
 * matches against.
 */
#include "args.h"

#include <algorithm>
#include <cstdlib>

#include "batch.h"
#include "braille.h"
#include "choices.h"
#include "messages.h"
#include "panels.h"
#include "pic_codecs.h"

namespace {

// The usage's notes are broken into lines of at most this many characters.
const size_t kUsageWidth = 72;

// The parser and checkOperands return void, so a refusal reaches the caller only through action.
// Fields filled before the refusal keep their values and mean nothing then.
void refuse(ToolArguments* parsed, const std::string& why) {
  parsed->action = TOOL_USAGE_ERROR;
  parsed->usageError = why;
}

// The operands' count for the form given, once the options are read.
void checkOperands(ToolArguments* parsed) {
  // The command must have been found already; toolParseArguments refuses an unknown one long
  // before it gets here.
  const ToolCommand* command = parsed->command;
  const std::string name = command->name;
  for (const std::string& operand : parsed->operands) {
    // Tested before the counts, so that an empty word is named as the trouble even when the number
    // of operands is wrong too.
    if (operand.empty()) return refuse(parsed, "an empty file name");
  }
  // With -o the operands are all inputs: at least one is needed, and the command's upper limit is
  // not applied.
  if (parsed->batched && parsed->operands.empty()) return refuse(parsed, name + " -o needs at least one file");
  // Zero stands for no -j at all, as the parser accepts numbers from 1 up.
  if (!parsed->batched && parsed->jobs != 0) return refuse(parsed, "-j only applies with -o");
  const PicPalette* palette = parsed->options.palette;
  if (palette != nullptr && !parsed->batched) {
    // A palette changes the form to IN and two outputs, so the command's own limits are passed
    // over. toolParseArguments reads the third operand after this and depends on there being
    // exactly three.
    if (parsed->operands.size() != 3) {
      return refuse(parsed, name + " --palette " + picChoiceName(kPicPaletteChoices, palette->kind) +
                                " needs IN and two outputs, the " + palette->planeNames[0] + " plane's and the " +
                                palette->planeNames[1] + " plane's");
    }
    return;
  }
  // The lower limit holds for a batch as well, on top of the one file asked for above.
  if (parsed->operands.size() < command->fewest) return refuse(parsed, name + " needs at least one file");
  if (!parsed->batched && parsed->operands.size() > command->most) {
    // A limit of zero gets its own wording, since "too many files" would suggest that fewer might
    // do.
    if (command->most == 0) return refuse(parsed, name + " takes no files");
    return refuse(parsed, command->input == nullptr ? name + " takes at most a directory" : "too many files");
  }
}

// A whole decimal number from low to high, or -1.
long wholeNumber(const std::string& text, long low, long high) {
  // Nine digits give at most 999999999, which fits even a 32-bit long, so strtol cannot overflow.
  // The digit test keeps out the signs and leading spaces that strtol would accept. Leading zeros
  // count towards the nine.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Because -1 reports failure, low must not be negative; readPercent takes the sign off before it
  // calls this.
  return value >= low && value <= high ? value : -1;
}

// The names of a table's rows as a sentence says them: "a, b or c".
template <typename Row>
std::string spokenNames(const Row* rows, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // The last name is joined by "or", the ones between by a comma: for three names, i = 1 adds ",
    // " and i = 2 adds " or ". A single name gets neither.
    if (i > 0) text += i + 1 == count ? " or " : ", ";
    text += rows[i].name;
  }
  return text;
}

std::string spokenChoices(PicChoices choices) { return spokenNames(choices.rows, choices.count); }

// The store functions share one signature so that kOptions can point at them. A plain flag is
// stored with 1, a choice with the value in its table's matching row.
void storeInvert(ToolOptions* options, int value) { options->tone.invert = value != 0; }
// The cast does no range check: the values in kPicDithers must be those of PicDither. The same
// holds for the fit and layout tables below.
void storeDither(ToolOptions* options, int value) { options->tone.dither = static_cast<PicDither>(value); }
void storeBackground(ToolOptions* options, int value) { options->tone.blackBackground = value != 0; }
void storeFit(ToolOptions* options, int value) { options->tone.fit = static_cast<PicFit>(value); }
// The rest of the parser reads a null palette as the ordinary single-plane output.
void storePalette(ToolOptions* options, int value) { options->palette = picFindPalette(value); }
void storeShow(ToolOptions* options, int value) { options->show = value != 0; }
void storeVerbose(ToolOptions* options, int value) { options->verbose = value != 0; }
void storeLevels(ToolOptions* options, int value) { options->tone.adjust.levelsAuto = value != 0; }
void storeKept(ToolOptions* options, int value) { options->tone.keepOrientation = value != 0; }
void storeRotate(ToolOptions* options, int value) { options->tone.rotate = value; }
void storeFlip(ToolOptions* options, int value) { options->tone.flip = value; }

std::string takeThreshold(const std::string& value, ToolOptions* options) {
  std::string number = value;
  // One '%' is dropped, so "50%" and "50" both give 50. "50%%" keeps a '%' and "%" alone leaves
  // nothing, and wholeNumber refuses both.
  if (!number.empty() && number.back() == '%') number.pop_back();
  const long percent = wholeNumber(number, 0, 100);
  if (percent < 0) return "--threshold takes a whole percentage from 0 to 100, not '" + value + "'";
  options->tone.thresholdPercent = static_cast<int>(percent);
  return std::string();
}

// Only finds the panel. Its size and fit are applied by applyPanel after the loop, when it is
// known whether --fit or --size was given too.
std::string takePanel(const std::string& value, ToolOptions* options) {
  options->panel = picFindPanel(value.c_str());
  if (options->panel == nullptr)
    return "--panel takes " + spokenNames(kPicPanels, kPicPanelCount) + ", not '" + value + "'";
  return std::string();
}

std::string takeFrame(const std::string& value, ToolOptions* options) {
  // The upper bound is the largest number that wholeNumber's nine digits can hold. The frame is
  // stored as typed, counted from 1.
  const long frame = wholeNumber(value, 1, 999999999);
  if (frame < 0) return "--frame takes a frame's number, 1 the first, not '" + value + "'";
  options->frame = static_cast<uint32_t>(frame);
  return std::string();
}

std::string takeWidth(const std::string& value, ToolOptions* options) {
  // Zero is refused, which leaves showColumns == 0 free to mean that --width was not given.
  const long columns = wholeNumber(value, 1, kToolShowMostColumns);
  if (columns < 0) {
    return "--width takes a whole number of columns from 1 to " + std::to_string(kToolShowMostColumns) + ", not '" +
           value + "'";
  }
  options->showColumns = static_cast<unsigned>(columns);
  return std::string();
}

// A whole percentage from low to high, with an optional sign and '%'; false
// when it is not one.
bool readPercent(const std::string& value, long low, long high, int* percent) {
  std::string number = value;
  if (!number.empty() && number.back() == '%') number.pop_back();
  // The sign is noted before it is erased. One sign goes at most, so "+-5" becomes "-5", which
  // wholeNumber refuses.
  const bool negative = !number.empty() && number[0] == '-';
  if (!number.empty() && (number[0] == '-' || number[0] == '+')) number.erase(0, 1);
  // The magnitude is checked against the bound on its own side. With low = -100, "-30" is read as
  // 30 against a limit of 100. With low = 0, a negative number has a limit of 0, so "-5" fails
  // while "-0" passes.
  const long magnitude = wholeNumber(number, 0, negative ? -low : high);
  // On refusal percent is left untouched.
  if (magnitude < 0) return false;
  *percent = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

// A tone control's percentage into field; "" when taken, else why not.
std::string takePercent(const char* flag, const std::string& value, long low, long high, int* field) {
  // The field points straight into the options, so a value that passes is stored by readPercent
  // itself.
  if (readPercent(value, low, high, field)) return std::string();
  return std::string(flag) + " takes a whole percentage from " + std::to_string(low) + " to " + std::to_string(high) +
         ", not '" + value + "'";
}

// For this and the next three controls, the range given here serves both the check and the
// refusal's wording.
std::string takeBrightness(const std::string& value, ToolOptions* options) {
  return takePercent("--brightness", value, -100, 100, &options->tone.adjust.brightnessPercent);
}
std::string takeContrast(const std::string& value, ToolOptions* options) {
  return takePercent("--contrast", value, -100, 100, &options->tone.adjust.contrastPercent);
}
std::string takeShadows(const std::string& value, ToolOptions* options) {
  return takePercent("--shadows", value, 0, 100, &options->tone.adjust.shadowsPercent);
}
std::string takeSharpen(const std::string& value, ToolOptions* options) {
  return takePercent("--sharpen", value, 0, 500, &options->tone.adjust.sharpenPercent);
}

// A gamma as a decimal from 0.1 to 10, to two places.
std::string takeGamma(const std::string& value, ToolOptions* options) {
  // The number is kept as whole hundredths and read by hand, which avoids rounding and the
  // locale's decimal point. "1.8" gives 1 and "8", padded to "80", so 180; "2" gives 200; ".5"
  // gives 50.
  const size_t point = value.find('.');
  const std::string whole = value.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : value.substr(point + 1);
  long hundredths = -1;
  // A third decimal is refused rather than rounded. With a point, digits must stand on at least
  // one side: "1." and ".5" pass, "." does not.
  if (fraction.size() <= 2 && (point == std::string::npos || !fraction.empty() || !whole.empty())) {
    // Padding goes on the right because the first decimal is tenths: "5" must count as 50
    // hundredths, not 5.
    fraction.resize(2, '0');
    const long units = whole.empty() ? 0 : wholeNumber(whole, 0, 10);
    const long parts = wholeNumber(fraction, 0, 99);
    if (units >= 0 && parts >= 0) hundredths = units * 100 + parts;
  }
  // One test covers text that was not a number, still -1, and values out of range. An empty value
  // comes to 0 and "10.01" to 1001, so both are refused here.
  if (hundredths < 10 || hundredths > 1000) {
    return "--gamma takes a number from 0.1 to 10 with at most two decimals (above 1 lighter), not '" + value + "'";
  }
  options->tone.adjust.gammaHundredths = static_cast<int>(hundredths);
  return std::string();
}

// WxH: the display's pixels, or a raw array's.
std::string readSize(const std::string& value, int32_t* outWidth, int32_t* outHeight) {
  // The split is at the first x of either case. "128x64x2" leaves "64x2" for the height, which is
  // refused for its letter. Without an x both sides become -1, so a lone number is not taken for a
  // width.
  const size_t x = value.find_first_of("xX");
  const long width = x == std::string::npos ? -1 : wholeNumber(value.substr(0, x), 1, PIC_MAX_SIDE);
  const long height = x == std::string::npos ? -1 : wholeNumber(value.substr(x + 1), 1, PIC_MAX_SIDE);
  if (width < 0 || height < 0) {
    return "--size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(PIC_MAX_SIDE) + ", not '" + value + "'";
  }
  // An output is held to the pixels an input may have.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Each side may be in range while the product is too large, so the product is checked
  // separately, in 64 bits where it cannot wrap. A size of exactly the limit passes.
  if (pixels > PIC_DEFAULT_MAX_PIXELS) {
    return "--size " + value + " is " + std::to_string(pixels) + " pixels, more than the " +
           std::to_string(PIC_DEFAULT_MAX_PIXELS) + " (2^28) an output may have";
  }
  *outWidth = static_cast<int32_t>(width);
  *outHeight = static_cast<int32_t>(height);
  // The outputs are written only on this path; after a refusal they hold what the caller put
  // there.
  return std::string();
}

// Serves the picture commands. The array commands have a --size row of their own in kOptions,
// which leads to takeArraySize.
std::string takeSize(const std::string& value, ToolOptions* options) {
  return readSize(value, &options->tone.outWidth, &options->tone.outHeight);
}

// --panel sets the box and, unless --fit is given, contains the picture.
std::string applyPanel(const PicPanel& panel, bool fitGiven, bool sizeGiven, PicToneOptions* tone) {
  // Refused in whichever order the two were typed, since this runs after all options are read.
  // Otherwise one size would silently replace the other.
  if (sizeGiven) return "--panel " + std::string(panel.name) + " sets the size; it takes no --size";
  tone->outWidth = panel.width;
  tone->outHeight = panel.height;
  // This overwrites the default fit, so it must depend on fitGiven: a --fit from the user has
  // already been stored and has to survive.
  if (!fitGiven) tone->fit = PIC_FIT_CONTAIN;
  return std::string();
}

// The names of choices as a usage lists them: "a|b|c".
std::string listedChoices(PicChoices choices) {
  std::string text;
  // The name is made a std::string because adding two character pointers would not compile.
  for (size_t i = 0; i < choices.count; ++i) text += (i > 0 ? "|" : "") + std::string(choices.rows[i].name);
  return text;
}

// The C arrays' options. Which of toc and fromc takes which is
// checkArrayOptions's.
void storeLayout(ToolOptions* options, int value) { options->array.layout = static_cast<PicLayout>(value); }
void storeInk(ToolOptions* options, int value) { options->array.inkIsBlack = value != 0; }
void storeForm(ToolOptions* options, int value) { options->array.raw = value != 0; }

std::string takeName(const std::string& value, ToolOptions* options) {
  if (!picArrayIsIdentifier(value)) {
    return "--name takes a C identifier (letters, digits and '_', not first a digit, not a keyword), not '" + value +
           "'";
  }
  options->array.name = value;
  return std::string();
}

std::string takeArraySize(const std::string& value, ToolOptions* options) {
  // readSize leaves its outputs alone when it refuses, so these zeros are what gets stored then.
  // The locals are also needed for the types: readSize writes signed sides, the array options hold
  // unsigned ones.
  int32_t width = 0;
  int32_t height = 0;
  const std::string why = readSize(value, &width, &height);
  options->array.width = static_cast<uint32_t>(width);
  options->array.height = static_cast<uint32_t>(height);
  return why;
}

// An option: a flag, one of a table's names (stored as its value), or a
// value that take reads, for the commands whose field takenBy is set.
struct ToolOption {
  // A flag may stand in more than one row, as --size does; takenBy then decides which row a
  // command gets.
  const char* flag;
  // A pointer to a bool member of ToolCommand, read through the command in hand, so the table
  // needs no list of commands.
  bool ToolCommand::*takenBy;
  PicChoices choices;                                                   // none but for a choice
  void (*store)(ToolOptions* options, int value);                       // a flag's (with 1) or a choice's
  std::string (*take)(const std::string& value, ToolOptions* options);  // "" when taken, else why not
  const char* missing;  // what a missing value is called: "a value" when null
};

// A row has one of three shapes: store alone for a flag, choices with store for a named choice, or
// take alone for a free value. The parser tells them apart by what is null or empty. -o, -j, --
// and help are not here because toolParseArguments handles them itself.
const ToolOption kOptions[] = {
    {"--dither", &ToolCommand::takesPictureOptions, kPicDithers, storeDither, nullptr, nullptr},
    {"--threshold", &ToolCommand::takesPictureOptions, {}, nullptr, takeThreshold, nullptr},
    {"--invert", &ToolCommand::takesPictureOptions, {}, storeInvert, nullptr, nullptr},
    {"--background", &ToolCommand::takesPictureOptions, kPicBackgrounds, storeBackground, nullptr, nullptr},
    {"--fit", &ToolCommand::takesPictureOptions, kPicFits, storeFit, nullptr, nullptr},
    {"--size", &ToolCommand::takesPictureOptions, {}, nullptr, takeSize, nullptr},
    {"--panel", &ToolCommand::takesPictureOptions, {}, nullptr, takePanel, "a panel's name"},
    {"--palette", &ToolCommand::takesPictureOptions, kPicPaletteChoices, storePalette, nullptr, nullptr},
    {"--frame", &ToolCommand::takesPictureOptions, {}, nullptr, takeFrame, "a frame's number"},
    {"-v", &ToolCommand::takesPictureOptions, {}, storeVerbose, nullptr, nullptr},
    {"--verbose", &ToolCommand::takesPictureOptions, {}, storeVerbose, nullptr, nullptr},
    {"--orientation", &ToolCommand::takesPictureOptions, kPicOrientations, storeKept, nullptr, nullptr},
    {"--rotate", &ToolCommand::takesPictureOptions, kPicRotations, storeRotate, nullptr, nullptr},
    {"--flip", &ToolCommand::takesPictureOptions, kPicFlips, storeFlip, nullptr, nullptr},
    {"--levels", &ToolCommand::takesPictureOptions, kPicLevels, storeLevels, nullptr, nullptr},
    {"--gamma", &ToolCommand::takesPictureOptions, {}, nullptr, takeGamma, nullptr},
    {"--brightness", &ToolCommand::takesPictureOptions, {}, nullptr, takeBrightness, nullptr},
    {"--contrast", &ToolCommand::takesPictureOptions, {}, nullptr, takeContrast, nullptr},
    {"--shadows", &ToolCommand::takesPictureOptions, {}, nullptr, takeShadows, nullptr},
    {"--sharpen", &ToolCommand::takesPictureOptions, {}, nullptr, takeSharpen, nullptr},
    {"--layout", &ToolCommand::takesArrayOptions, kPicLayouts, storeLayout, nullptr, nullptr},
    {"--ink", &ToolCommand::takesArrayOptions, kPicInks, storeInk, nullptr, nullptr},
    {"--as", &ToolCommand::takesArrayOptions, kPicArrayForms, storeForm, nullptr, nullptr},
    {"--name", &ToolCommand::takesArrayOptions, {}, nullptr, takeName, nullptr},
    {"--size", &ToolCommand::takesArrayOptions, {}, nullptr, takeArraySize, nullptr},
    {"--show", &ToolCommand::takesShow, {}, storeShow, nullptr, nullptr},
    {"--width", &ToolCommand::takesWidth, {}, nullptr, takeWidth, "a number of columns"},
};

// Decides whether the parser consumes the next word. A row with neither take nor choices must
// therefore have a store function.
bool takesNoValue(const ToolOption& option) { return option.take == nullptr && option.choices.count == 0; }

// The row of arg that command takes, or null.
const ToolOption* findOption(const ToolCommand& command, const std::string& arg) {
  for (const ToolOption& option : kOptions) {
    // The first matching row wins. A flag that exists but belongs to other commands gives null, so
    // the parser reports it as an unknown option.
    if (arg == option.flag && command.*option.takenBy) return &option;
  }
  return nullptr;
}

// One option with its value; "" when it is taken, else why not.
std::string takeOption(const ToolOption& option, const std::string& value, ToolOptions* options) {
  // A free value goes to its own reader. What follows handles choices, whose names must match
  // exactly, case included.
  if (option.take != nullptr) return option.take(value, options);
  for (size_t i = 0; i < option.choices.count; ++i) {
    if (value == option.choices.rows[i].name) {
      option.store(options, option.choices.rows[i].value);
      return std::string();
    }
  }
  return std::string(option.flag) + " takes " + spokenChoices(option.choices) + ", not '" + value + "'";
}

// Looks for the exact spelling typed. A flag given twice is listed twice, and its later value has
// replaced the earlier one.
bool wasGiven(const std::vector<std::string>& given, const char* flag) {
  return std::find(given.begin(), given.end(), flag) != given.end();
}

// Two planes are two files, each a plane of inks: what would mix them, or
// needs one plane, is refused.
std::string checkPalette(const ToolArguments& parsed, const std::vector<std::string>& given) {
  // The palette must not be null. The check needs the complete list of options, so it runs after
  // the loop.
  const PicPalette& palette = *parsed.options.palette;
  const std::string named = std::string("--palette ") + picChoiceName(kPicPaletteChoices, palette.kind);
  const PicDither dither = parsed.options.tone.dither;
  if (parsed.options.show) return "--show shows one plane, and " + named + " writes two: wbmptool show shows each";
  if (parsed.options.tone.invert) {
    return "--invert would ink a pixel in both planes of " + named + "; toc --ink 0 gives a driver the other polarity";
  }
  // Judged by the flag and not by the stored percentage, which holds a default even when the user
  // gave none.
  if (wasGiven(given, "--threshold")) return "--threshold is the cut of one plane; " + named + " takes the nearest ink";
  // Going by the flags also refuses a control set to its neutral value, such as --gamma 1.
  for (const char* flag : {"--levels", "--gamma", "--brightness", "--contrast", "--shadows", "--sharpen"}) {
    if (wasGiven(given, flag)) return std::string(flag) + " is a tone control of one plane; " + named + " takes none";
  }
  // Only a dither the user chose is refused. An unsuitable default passes, and toolParseArguments
  // replaces it right after this check.
  if (wasGiven(given, "--dither") && dither != PIC_DITHER_FLOYD && dither != PIC_DITHER_NONE) {
    return named + " dithers by " + picChoiceName(kPicDithers, PIC_DITHER_FLOYD) + " or " +
           picChoiceName(kPicDithers, PIC_DITHER_NONE) + ", not " + picChoiceName(kPicDithers, dither);
  }
  // The names are compared only in the form IN, OUT, OUT. A wrong count is left for checkOperands,
  // which runs later and words that refusal.
  if (parsed.batched || parsed.operands.size() != 3) return std::string();
  const std::string& first = parsed.operands[1];
  const std::string& second = parsed.operands[2];
  if (first == "-" || second == "-") return named + " writes two files: standard output takes neither";
  if (first == second) {
    return std::string("the ") + palette.planeNames[0] + " and the " + palette.planeNames[1] +
           " plane cannot both be written to " + toolQuoteName(first);
  }
  return std::string();
}

// A header names its layout, ink and size; raw bytes need them given. A
// reader has no name to give, a writer no size to take.
std::string checkArrayOptions(const ToolCommand& command, const ToolArrayOptions& array,
                              const std::vector<std::string>& given) {
  const auto has = [&given](const char* flag) { return wasGiven(given, flag); };
  const std::string name = command.name;
  // A command without a source is the writing side: it takes its size from the picture, and the
  // rest of the checks concern reading.
  if (command.source == nullptr) {
    return has("--size") ? name + " takes the picture's own size; --size is for fromc --as raw" : std::string();
  }
  if (has("--name")) return name + " names no array; --name is for toc";
  if (!array.raw) {
    // The flags given are searched because layout and ink have defaults, so their stored values do
    // not show whether the user set them.
    for (const char* flag : {"--size", "--layout", "--ink"}) {
      if (has(flag))
        return name + " reads the layout, ink and size from the header's comment; " + flag + " is for --as raw";
    }
    return std::string();
  }
  // All three are demanded even where a default would fit: a wrong guess would still produce a
  // picture, only a garbled one.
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
    // For the last word find returns npos, and min brings that back to the text's length. The next
    // start then lies past the end and the loop stops.
    const size_t end = std::min(text.find(' ', start), text.size());
    const size_t word = end - start;
    // The 1 is the space before the word. At width 72, a line of 66 takes a word of 5 (66 + 1 + 5
    // = 72), but a word of 6 starts a new line. A word longer than the width is not split and gets
    // a line to itself.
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
  // Defaults go in before any word is read, so options not given keep them and a reused record
  // carries no operands or folder over.
  parsed->action = TOOL_RUN;
  parsed->command = nullptr;
  parsed->batched = false;
  parsed->folder.clear();
  parsed->jobs = 0;
  parsed->operands.clear();
  parsed->options = ToolOptions();
  // This must follow the assignment above, which would wipe out the tone defaults.
  picToneDefaults(&parsed->options.tone);
  parsed->options.array = ToolArrayOptions();
  if (args.empty()) return refuse(parsed, "no command given");
  // Options before the command: help and the version.
  const std::string& first = args[0];
  // These words count only in first place and return before the lookup, so the command is null for
  // them.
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
  std::vector<std::string> given;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // After "--" no lookup is made, so a file named like an option, such as "-v", becomes an
    // operand.
    const ToolOption* option = optionsEnded ? nullptr : findOption(*parsed->command, arg);
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      // Help ends the parse at once: later words are not examined, though a mistake before it has
      // already been refused.
      parsed->action = TOOL_SHOW_USAGE;
      return;
    } else if (!optionsEnded && parsed->command->takesFolder && arg == "-o") {
      if (parsed->batched) return refuse(parsed, "-o is given twice: one run writes into one folder");
      if (i + 1 == args.size()) return refuse(parsed, "-o needs a directory");
      // The next word is taken whatever it looks like. batched is set only once the folder is
      // known not to be empty.
      parsed->folder = args[++i];
      if (parsed->folder.empty()) return refuse(parsed, "an empty directory name after -o");
      parsed->batched = true;
    } else if (!optionsEnded && parsed->command->takesFolder && (arg == "-j" || arg == "--jobs")) {
      if (i + 1 == args.size()) return refuse(parsed, arg + " needs a number");
      // The index moves onto the number here, which is why the message below can quote args[i]. A
      // repeated -j keeps the last number.
      const long jobs = wholeNumber(args[++i], 1, kToolMostJobs);
      if (jobs < 0) {
        return refuse(parsed, arg + " takes a whole number of conversions at a time from 1 to " +
                                  std::to_string(kToolMostJobs) + ", not '" + args[i] + "'");
      }
      parsed->jobs = static_cast<unsigned>(jobs);
    } else if (option != nullptr) {
      // Recorded as typed, before the value is read; wasGiven later searches this list.
      given.push_back(arg);
      if (takesNoValue(*option)) {
        option->store(&parsed->options, 1);
      } else if (i + 1 == args.size()) {
        return refuse(parsed, arg + " needs " + (option->missing != nullptr ? option->missing : "a value"));
      } else {
        // The value may begin with '-', so "--brightness -20" works: the word is consumed here and
        // never tested as an option.
        const std::string why = takeOption(*option, args[++i], &parsed->options);
        if (!why.empty()) return refuse(parsed, why);
      }
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return refuse(parsed, "unknown option '" + arg + "'");
    } else {
      parsed->operands.push_back(arg);
    }
  }
  // The test of the command matters because given holds only spellings: an array command's --size
  // must not count as a picture's box.
  const bool fitGiven = parsed->command->takesPictureOptions && wasGiven(given, "--fit");
  const bool sizeGiven = parsed->command->takesPictureOptions && wasGiven(given, "--size");
  if (parsed->options.panel != nullptr) {
    const std::string why = applyPanel(*parsed->options.panel, fitGiven, sizeGiven, &parsed->options.tone);
    if (!why.empty()) return refuse(parsed, why);
  }
  // A fit with no box to fit into would be silently ignored.
  if (fitGiven && !sizeGiven && parsed->options.panel == nullptr)
    return refuse(parsed, "--fit needs --size WIDTHxHEIGHT, the box to fit the picture into");
  if (parsed->command->takesArrayOptions) {
    const std::string why = checkArrayOptions(*parsed->command, parsed->options.array, given);
    if (!why.empty()) return refuse(parsed, why);
  }
  // A batch's pictures, shown side by side by its jobs, would be a jumble.
  if (parsed->options.show && parsed->batched) return refuse(parsed, "--show shows one picture: it takes no -o");
  // A command that has --width without --show is left alone, as the width is then its own.
  if (parsed->command->takesShow && parsed->options.showColumns != 0 && !parsed->options.show) {
    return refuse(parsed, "--width is the width of --show");
  }
  // Comes after the other option rules and before the operand count, so a palette clash is
  // reported ahead of missing files.
  if (parsed->options.palette != nullptr) {
    const std::string why = checkPalette(*parsed, given);
    if (!why.empty()) return refuse(parsed, why);
    // The one-plane default need not have a form for inks.
    if (!wasGiven(given, "--dither")) parsed->options.tone.dither = PIC_DITHER_FLOYD;
  }
  checkOperands(parsed);
  // checkOperands reports only through action, so it is tested again. Without that, a refused
  // count could leave no third operand to read.
  if (parsed->action == TOOL_RUN && parsed->options.palette != nullptr && !parsed->batched) {
    parsed->options.secondOut = parsed->operands[2];
  }
}

std::string toolPictureOptionsNote() {
  // The defaults come from the function the parser uses, so the text follows a change there. Those
  // of --gamma, --brightness, --contrast, --shadows, --sharpen and --frame, and the ranges, are
  // written out below and must be kept in step by hand.
  PicToneOptions defaults;
  picToneDefaults(&defaults);
  const std::string dither = picChoiceName(kPicDithers, defaults.dither);
  // The bool is looked up as 0 or 1, the same values that storeBackground reads back from the
  // table.
  const std::string background = picChoiceName(kPicBackgrounds, defaults.blackBackground);
  const std::string fit = picChoiceName(kPicFits, defaults.fit);
  const std::string cut = picChoiceName(kPicDithers, PIC_DITHER_NONE);
  const std::string levels = picChoiceName(kPicLevels, defaults.adjust.levelsAuto);
  const std::string shown = "--orientation " + listedChoices(kPicOrientations) + " (" +
                            picChoiceName(kPicOrientations, defaults.keepOrientation) +
                            ": shown as the file's EXIF says; keep: as stored), then --rotate " +
                            listedChoices(kPicRotations) + " (clockwise) and --flip " + listedChoices(kPicFlips) +
                            ", the box the shown picture's. A file's colour profile or gamma is honoured. ";
  // The text is built as one long line and broken only at the end, since the lengths of the listed
  // names are not fixed. Pieces that meet must carry their own space, or two words would run
  // together.
  return wrapped(
      "Pictures: PNG, JPEG, netpbm, GIF, BMP, WebP and TIFF. Picture options: --dither " + listedChoices(kPicDithers) +
          " (" + dither + "), --threshold PERCENT (" + std::to_string(defaults.thresholdPercent) + ", for " + cut +
          "), --invert, --background " + listedChoices(kPicBackgrounds) + " (" + background +
          ", under transparency), --size WxH with --fit " + listedChoices(kPicFits) + " (" + fit +
          "), or --panel NAME: its size, " + fit +
          " unless --fit says otherwise, stored as its driver stores it (wbmptool panels lists them). " + shown +
          "Tone: --levels " + listedChoices(kPicLevels) + " (" + levels +
          "; auto stretches the picture's own range), --gamma G (1; above 1 lighter), --brightness PERCENT and "
          "--contrast PERCENT (0; -100 to 100), --shadows PERCENT (0; lifts the dark quarter), --sharpen PERCENT (0; "
          "up to 500). --frame N (1): a GIF's frame, as a viewer shows it. " +
          picChoiceName(kPicDithers, PIC_DITHER_AUTO) +
          " cuts text, lines and flat areas clean and dithers photographs with " +
          picChoiceName(kPicDithers, PIC_DITHER_FLOYD) +
          ", region by region. A picture of one dark and one light colour kept at its own size converts exactly, "
          "darker to black, and takes no tone controls; resampled, its greys are dithered like any picture's. -v "
          "says what was made of the picture, and where. "
          "--palette " +
          listedChoices(kPicPaletteChoices) + " (" + picChoiceName(kPicPaletteChoices, PIC_PALETTE_BW) +
          "): two planes of inks, dithered together over the colour (" + picChoiceName(kPicDithers, PIC_DITHER_FLOYD) +
          " or " + picChoiceName(kPicDithers, PIC_DITHER_NONE) +
          ", the nearest ink), no --invert and no tone controls.",
      kUsageWidth);
}

std::string toolArrayOptionsNote() {
  // The defaults are the type's own, the same that toolParseArguments starts from.
  const ToolArrayOptions defaults;
  // Layout and ink are described here as defaults, yet fromc --as raw demands both;
  // checkArrayOptions enforces that.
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
