#include "args.h"

#include <cstdlib>

#include "batch.h"

namespace {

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
    return refuse(parsed, command->input == nullptr ? name + " takes at most a directory" : "too many files");
  }
}

// A whole decimal number from low to high, or -1.
long wholeNumber(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high ? value : -1;
}

// One picture option with its value; "" when it is taken, else why not.
std::string takePictureOption(const std::string& option, const std::string& value, PicToneOptions* tone) {
  if (option == "--dither") {
    const char* const names[] = {"floyd", "atkinson", "bayer", "none"};
    const PicDither kinds[] = {PIC_DITHER_FLOYD, PIC_DITHER_ATKINSON, PIC_DITHER_BAYER, PIC_DITHER_NONE};
    for (int i = 0; i < 4; ++i) {
      if (value == names[i]) {
        tone->dither = kinds[i];
        return std::string();
      }
    }
    return "--dither takes floyd, atkinson, bayer or none, not '" + value + "'";
  }
  if (option == "--threshold") {
    std::string number = value;
    if (!number.empty() && number.back() == '%') number.pop_back();
    const long percent = wholeNumber(number, 0, 100);
    if (percent < 0) return "--threshold takes a whole percentage from 0 to 100, not '" + value + "'";
    tone->thresholdPercent = static_cast<int>(percent);
    return std::string();
  }
  if (option == "--background") {
    if (value != "white" && value != "black") return "--background takes white or black, not '" + value + "'";
    tone->blackBackground = value == "black";
    return std::string();
  }
  if (option == "--fit") {
    const char* const names[] = {"contain", "cover", "fill"};
    const PicFit fits[] = {PIC_FIT_CONTAIN, PIC_FIT_COVER, PIC_FIT_FILL};
    for (int i = 0; i < 3; ++i) {
      if (value == names[i]) {
        tone->fit = fits[i];
        return std::string();
      }
    }
    return "--fit takes contain, cover or fill, not '" + value + "'";
  }
  // --size WxH: the display's pixels.
  const size_t x = value.find_first_of("xX");
  const long width = x == std::string::npos ? -1 : wholeNumber(value.substr(0, x), 1, PIC_MAX_SIDE);
  const long height = x == std::string::npos ? -1 : wholeNumber(value.substr(x + 1), 1, PIC_MAX_SIDE);
  if (width < 0 || height < 0) {
    return "--size takes WIDTHxHEIGHT, each from 1 to " + std::to_string(PIC_MAX_SIDE) + ", not '" + value + "'";
  }
  tone->outWidth = static_cast<int32_t>(width);
  tone->outHeight = static_cast<int32_t>(height);
  return std::string();
}

bool isPictureOption(const std::string& arg) {
  return arg == "--dither" || arg == "--threshold" || arg == "--background" || arg == "--fit" || arg == "--size";
}

}  // namespace

void toolParseArguments(const std::vector<std::string>& args, ToolArguments* parsed) {
  parsed->action = TOOL_RUN;
  parsed->command = nullptr;
  parsed->batched = false;
  parsed->folder.clear();
  parsed->jobs = 0;
  parsed->operands.clear();
  picToneDefaults(&parsed->options.tone);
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
    } else if (!optionsEnded && parsed->command->takesPictureOptions && arg == "--invert") {
      parsed->options.tone.invert = true;
    } else if (!optionsEnded && parsed->command->takesPictureOptions && isPictureOption(arg)) {
      if (i + 1 == args.size()) return refuse(parsed, arg + " needs a value");
      const std::string why = takePictureOption(arg, args[++i], &parsed->options.tone);
      if (!why.empty()) return refuse(parsed, why);
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return refuse(parsed, "unknown option '" + arg + "'");
    } else {
      parsed->operands.push_back(arg);
    }
  }
  checkOperands(parsed);
}
