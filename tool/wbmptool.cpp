// wbmptool: WBMP images through the filter plugin, on the command line.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>


#include "files.h"
#include "image.h"
#include "kernel.h"
#include "pbm.h"
#include "scratch.h"
#include "text.h"
#include "tool.h"

namespace {

// Each command's usage, shown by "wbmptool COMMAND --help" and together by
// "wbmptool --help".
struct Command {
  const char* name;
  const char* usage;
  size_t fewest;
  size_t most;
};
const Command kCommands[] = {
    {"info", "wbmptool info FILE...        whether each file is WBMP, its size and its length", 1, SIZE_MAX},
    {"topbm",
     "wbmptool topbm [IN [OUT]]    WBMP to raw PBM\n"
     "       wbmptool topbm -o DIR FILE...  each FILE to DIR/NAME.pbm", 0, 2},
    {"frompbm",
     "wbmptool frompbm [IN [OUT]]  PBM (plain or raw) to WBMP\n"
     "       wbmptool frompbm -o DIR FILE...  each FILE to DIR/NAME.wbmp", 0, 2},
    {"demo", "wbmptool demo [DIR]          saves, probes and reloads a test image", 0, 1},
};
const char* const kUsageNotes =
    "A missing IN or OUT, or '-', is standard input or output; '--' ends the\n"
    "options, so that a file name may begin with '-'. With -o each output is\n"
    "named after its input, its .wbmp or .pbm ending replaced (or the new one\n"
    "added); a file that fails is reported and the others are still converted.\n"
    "Two inputs that would give the same output are refused before any is\n"
    "converted. The filter plugin is the one beside the kernel, or the file\n"
    "that VFWMPU_PLUGIN names.\n"
    "wbmptool --version prints the release.\n";

std::string usageText(const Command* only) {
  std::string text;
  for (const Command& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    text += (text.empty() ? "usage: " : "       ") + std::string(command.usage) + "\n";
  }
  return text + kUsageNotes;
}

int usageError(const std::string& why, const Command* command) {
  std::fprintf(stderr, "%s: %s\n%s", kToolName, why.c_str(), usageText(command).c_str());
  return 2;
}

int showUsage(const Command* command) {
  std::fputs(usageText(command).c_str(), stdout);
  return toolFinishStandardOutput(0);
}

// info: one file's answer on standard output; 1 for anything but a WBMP
// image that topbm can read.
int infoOne(const FilterPlugin& plugin, const std::string& name) {
  WbmpInput input;
  const ToolStep opened = toolOpenWbmpInput(name, &input);
  ImgProbe probe;
  const int32_t result = opened.ok ? imgProbeFile(plugin, input.snapshot.path, &probe) : FLT_ERR_OPEN;
  int status = 0;
  if (!opened.ok) {
    status = toolReport(opened);
  } else if (result == FLT_OK) {
    // The probe's image size counts rows raised to a multiple of 4 bytes,
    // as the kernel holds them; the file's rows are not raised.
    const std::string note = toolLengthNote(input.header);
    std::printf("%s: WBMP, %d x %d, %u bit per pixel, image size %llu bytes (rows of 4-byte multiples, as the "
                "kernel holds them), file %lld bytes%s%s\n",
                toolInputName(name).c_str(), probe.width, probe.height, probe.bitsPerPixel,
                static_cast<unsigned long long>(probe.imageSize), static_cast<long long>(input.header.fileLength),
                note.empty() ? "" : "; ", note.c_str());
    status = input.header.extraBytes < 0 ? 1 : 0;
  } else if (result == FLT_ERR_OPEN) {
    status = toolFail(toolInputName(name), "cannot open: " + toolWhyNotWbmp(input, result));
  } else {
    std::printf("%s: not WBMP: %s\n", toolInputName(name).c_str(), toolWhyNotWbmp(input, result).c_str());
    status = 1;
  }
  toolCloseWbmpInput(&input);
  return status;
}

int commandInfo(const FilterPlugin& plugin, const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& name : files) {
    if (infoOne(plugin, name) != 0) status = 1;
  }
  return status;
}

// topbm: rows go from the load straight into the PBM, so the image is
// never held. The job holds what the steps acquire; the command releases it.
struct ToPbmJob {
  std::string in;
  std::string out;
  WbmpInput input;
  PendingOutput output;
  bool outputOpen;
  PbmOutput pbm;
  std::string writeError;  // why the PBM writer stopped the load
};

// The probe of the snapshot, and the header that the rows are sized from.
ToolStep probeWbmp(const FilterPlugin& plugin, const WbmpInput& input) {
  ImgProbe probe;
  int32_t result = imgProbeSnapshot(plugin, input.snapshot, input.header, &probe);
  if (result == FLT_OK && input.header.extraBytes < 0) result = FLT_ERR_READ;
  if (result != FLT_OK) return toolFailed(toolInputName(input.name), "cannot read it as WBMP: " + toolWhyNotWbmp(input, result));
  return toolDone();
}

ToolStep beginPbm(ToPbmJob* job) {
  std::string error;
  if (!toolBeginOutput(job->out, &job->output, &error)) return toolFailed(toolOutputName(job->out), error);
  job->outputOpen = true;
  return toolDone();
}

bool writePbmRow(void* context, int32_t y, const uint8_t* row) {
  (void)y;
  ToPbmJob* job = static_cast<ToPbmJob*>(context);
  return pbmWriteRow(&job->pbm, row, &job->writeError);
}

// The load gives the rows black index 0 and white index 1.
const uint32_t kLoadPalette[2] = {0x000000, 0xFFFFFF};

ToolStep loadIntoPbm(const FilterPlugin& plugin, ToPbmJob* job) {
  const ImgHeader& header = job->input.header;
  // A copy for standard output is read back and removed: no disk needs it.
  pbmBeginWrite(job->output.file, header.width, header.height, kLoadPalette, !job->output.copyInto, &job->pbm);
  uint32_t loadedPalette[2];
  const int32_t result = imgLoadSnapshotRows(plugin, job->input.snapshot, header, loadedPalette, writePbmRow, job);
  // A load that the PBM writer stopped ends with the writer's cause.
  if (!job->writeError.empty()) return toolFailed(toolOutputName(job->out), "cannot write: " + job->writeError);
  if (result != FLT_OK) {
    return toolFailed(toolInputName(job->in), "cannot read it as WBMP: " + toolWhyNotWbmp(job->input, result));
  }
  if (loadedPalette[0] != kLoadPalette[0] || loadedPalette[1] != kLoadPalette[1]) {
    return toolFailed(toolOutputName(job->out), "cannot write: the plugin gave the image an unexpected palette");
  }
  std::string error;
  if (!pbmEndWrite(&job->pbm, &error)) return toolFailed(toolOutputName(job->out), "cannot write: " + error);
  return toolDone();
}

ToolStep commitOutput(PendingOutput* output, bool* outputOpen, const std::string& out) {
  std::string error;
  *outputOpen = false;  // committed or removed, either way no longer pending
  if (!toolCommitOutput(output, &error)) return toolFailed(toolOutputName(out), "cannot write: " + error);
  return toolDone();
}

int commandToPbm(const FilterPlugin& plugin, const std::string& in, const std::string& out) {
  ToPbmJob job;
  job.in = in;
  job.out = out;
  job.outputOpen = false;
  ToolStep step = toolOpenWbmpInput(in, &job.input);
  if (step.ok) step = probeWbmp(plugin, job.input);
  if (step.ok) step = beginPbm(&job);
  if (step.ok) step = loadIntoPbm(plugin, &job);
  if (step.ok) step = commitOutput(&job.output, &job.outputOpen, out);
  // The picture is the stored rows; what follows them is named, not shown.
  if (step.ok && job.input.header.extraBytes > 0) {
    toolFail(toolInputName(in), toolLengthNote(job.input.header) + "; they are not part of the picture");
  }

  if (job.outputOpen) toolAbandonOutput(&job.output);
  toolCloseWbmpInput(&job.input);
  return toolReport(step);
}

// frompbm: rows come from the PBM as the save asks for them.
struct FromPbmJob {
  std::string in;
  std::string out;
  int file;
  PbmInput pbm;
  PendingOutput output;
  bool outputOpen;
  ImgWriteBack writeBack;  // of the scratch file the kernel writes
  std::string readError;  // why the PBM reader stopped the save
};

ToolStep openPbm(FromPbmJob* job) {
  std::string error;
  ImgFileStatus status;
  status.plain = false;
  job->file = job->in == "-" ? IMG_STDIN : imgOpenForReading(job->in, &error, &status);
  if (job->file == IMG_NO_FILE) return toolFailed(toolInputName(job->in), "cannot open: " + error);
  const int64_t length = job->in == "-" ? imgPlainFileLength(IMG_STDIN) : status.plain ? status.length : -1;
  if (!pbmReadHeader(job->file, length, &job->pbm, &error)) {
    return toolFailed(toolInputName(job->in), "cannot read it as PBM: " + error);
  }
  return toolDone();
}

ToolStep beginWbmp(FromPbmJob* job) {
  std::string error;
  if (!toolBeginOutput(job->out, &job->output, &error)) return toolFailed(toolOutputName(job->out), error);
  job->outputOpen = true;
  // The kernel writes the scratch file by name.
  if (!toolLendScratch(&job->output, &error)) return toolFailed(toolOutputName(job->out), error);
  // A copy for standard output is read back and removed: no disk needs it.
  job->writeBack = imgWriteBackOf(job->output.copyInto ? IMG_NO_FILE : job->output.file);
  return toolDone();
}

bool readPbmRow(void* context, int32_t y, uint8_t* row) {
  FromPbmJob* job = static_cast<FromPbmJob*>(context);
  // The rows before this one are in the file but for the kernel's buffer.
  imgWrittenUpTo(&job->writeBack, static_cast<int64_t>(y) * job->pbm.rowBytes);
  return pbmReadRow(&job->pbm, row, &job->readError);
}

ToolStep saveFromPbm(const FilterPlugin& plugin, FromPbmJob* job) {
  // Rows arrive as black 0 and white 1, as the file will store them and
  // the load gives them back.
  const int32_t result =
      imgSaveRows(plugin, job->output.scratch, job->pbm.width, job->pbm.height, kLoadPalette, readPbmRow, job, job->output.file);
  // A save that the PBM reader stopped ends with the reader's cause.
  if (!job->readError.empty()) return toolFailed(toolInputName(job->in), "cannot read it as PBM: " + job->readError);
  if (result != FLT_OK) {
    return toolFailed(toolOutputName(job->out), "cannot write it as WBMP: " + toolDescribeResult(result));
  }
  return toolDone();
}

int commandFromPbm(const FilterPlugin& plugin, const std::string& in, const std::string& out) {
  FromPbmJob job;
  job.in = in;
  job.out = out;
  job.file = IMG_NO_FILE;
  job.outputOpen = false;
  job.writeBack = imgWriteBackOf(IMG_NO_FILE);
  ToolStep step = openPbm(&job);
  if (step.ok) step = beginWbmp(&job);
  if (step.ok) step = saveFromPbm(plugin, &job);
  if (step.ok) step = commitOutput(&job.output, &job.outputOpen, out);

  if (job.outputOpen) toolAbandonOutput(&job.output);
  std::string ignored;
  if (job.file != IMG_NO_FILE && job.file != IMG_STDIN) imgClose(job.file, &ignored);
  return toolReport(step);
}

// Many files in one run: each input's output in one folder, named after
// the input. Every file is converted as the single-file form converts it.
typedef int (*ConvertOne)(const FilterPlugin& plugin, const std::string& in, const std::string& out);

struct Batch {
  std::string folder;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

bool endsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (text.size() <= end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    const char c = text[text.size() - end.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != end[i]) return false;
  }
  return true;
}

// DIR/x.wbmp for x.pbm, DIR/x.bin.wbmp for x.bin.
std::string outputFor(const std::string& folder, const std::string& input, const std::string& from,
                      const std::string& to) {
  std::string base = imgBaseName(input);
  if (endsWithIgnoringCase(base, from)) base.erase(base.size() - from.size());
  const bool separated = imgDirectoryOf(folder).size() == folder.size();
  return folder + (separated ? "" : "/") + base + to;
}

// The key under which two outputs name the same file: Windows folds case.
std::string clashKey(const std::string& output) {
  std::string key = output;
#if defined(_WIN32)
  for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
#endif
  return key;
}

// Names every output; 2 (a usage error) when two inputs would be written
// to one output, so that neither silently replaces the other.
int planBatch(Batch* batch, const std::string& from, const std::string& to, const Command* command) {
  std::map<std::string, size_t> taken;
  for (size_t i = 0; i < batch->inputs.size(); ++i) {
    const std::string& input = batch->inputs[i];
    if (input == "-") return usageError("standard input has no name to give its output in " + batch->folder, command);
    batch->outputs.push_back(outputFor(batch->folder, input, from, to));
    const auto placed = taken.emplace(clashKey(batch->outputs.back()), i);
    if (!placed.second) {
      std::fprintf(stderr, "%s: %s and %s would both be written to %s; nothing was converted\n", kToolName,
                   batch->inputs[placed.first->second].c_str(), input.c_str(), batch->outputs.back().c_str());
      return 2;
    }
  }
  return 0;
}

// 1 when the folder cannot take the outputs: every file would fail alike.
int checkBatchFolder(const std::string& folder) {
  const ImgPathKind kind = imgPathKind(folder);
  if (kind == IMG_PATH_NONE) return toolFail(folder, "cannot write into it: no such directory; nothing was converted");
  if (kind != IMG_PATH_DIRECTORY) return toolFail(folder, "cannot write into it: not a directory; nothing was converted");
  if (!imgDirectoryWritable(folder)) {
    return toolFail(folder, "cannot write into it: the directory is not writable for you; nothing was converted");
  }
  return 0;
}

int runBatch(const FilterPlugin& plugin, const Batch& batch, ConvertOne convert) {
  int status = 0;
  for (size_t i = 0; i < batch.inputs.size() && !imgInterrupted(); ++i) {
    if (convert(plugin, batch.inputs[i], batch.outputs[i]) != 0) status = 1;
  }
  return imgInterrupted() ? 1 : status;
}

// The arguments as UTF-8, whatever the platform's code page: on Windows
// the C runtime's wide arguments, which need no SHELL32 (whose import
// costs half of a small conversion's start-up under wine).
#if defined(_WIN32)
typedef wchar_t ArgumentChar;
#else
typedef char ArgumentChar;
#endif
std::vector<std::string> utf8Arguments(int argc, ArgumentChar** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
#if defined(_WIN32)
    const std::wstring arg(argv[i]);
    args.push_back(imgUtf16ToUtf8(std::u16string(arg.begin(), arg.end())));
#else
    args.push_back(argv[i]);
#endif
  }
  return args;
}

int runTool(int argc, ArgumentChar** argv) {
  // A closed standard descriptor gets one, so that no file the tool opens
  // takes its place; a closed output's cannot be written, and writing fails.
  imgOccupyClosedStdio();
  imgUseBinaryStdio();
  imgRemoveScratchOnInterrupt();
  std::vector<std::string> args = utf8Arguments(argc, argv);
  if (args.empty()) return usageError("no command given", nullptr);
  // Options before the command: help and the version.
  const std::string first = args[0];
  if (first == "-h" || first == "--help" || first == "help") return showUsage(nullptr);
  if (first == "--version") {
    std::printf("%s %s\n", kToolName, VFWMPU_VERSION);
    return toolFinishStandardOutput(0);
  }
  const Command* command = nullptr;
  for (const Command& known : kCommands) {
    if (first == known.name) command = &known;
  }
  if (command == nullptr) return usageError("unknown command '" + first + "'", nullptr);

  // The command's options, then its operands; "--" ends the options and "-"
  // alone is standard input or output.
  const bool converts = std::string(command->name) == "topbm" || std::string(command->name) == "frompbm";
  std::vector<std::string> operands;
  bool optionsEnded = false;
  bool batched = false;
  Batch batch;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "-h" || arg == "--help")) {
      return showUsage(command);
    } else if (!optionsEnded && converts && arg == "-o") {
      if (i + 1 == args.size()) return usageError("-o needs a directory", command);
      batch.folder = args[++i];
      if (batch.folder.empty()) return usageError("an empty directory name after -o", command);
      batched = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return usageError("unknown option '" + arg + "'", command);
    } else {
      operands.push_back(arg);
    }
  }
  for (const std::string& operand : operands) {
    if (operand.empty()) return usageError("an empty file name", command);
  }
  const bool toPbm = std::string(command->name) == "topbm";
  if (batched) {
    if (operands.empty()) return usageError(std::string(command->name) + " -o needs at least one file", command);
    batch.inputs = operands;
    const int planned = planBatch(&batch, toPbm ? ".wbmp" : ".pbm", toPbm ? ".pbm" : ".wbmp", command);
    if (planned != 0) return planned;
    if (checkBatchFolder(batch.folder) != 0) return 1;
  }
  if (operands.size() < command->fewest) return usageError(std::string(command->name) + " needs at least one file", command);
  if (!batched && operands.size() > command->most) {
    return usageError(command->most == 1 ? "demo takes at most a directory" : "too many files", command);
  }

  FilterPlugin plugin;
  std::string error;
  if (!toolLoadKernel(&error) || !imgStartPlugin(imgDefaultPluginPath(), &plugin, &error)) {
    std::fprintf(stderr, "%s: %s\n", kToolName, error.c_str());
    return 1;
  }
  const std::string name = command->name;
  const std::string in = operands.size() > 0 ? operands[0] : "-";
  const std::string out = operands.size() > 1 ? operands[1] : "-";
  int status = 0;
  if (batched) {
    status = runBatch(plugin, batch, toPbm ? commandToPbm : commandFromPbm);
  } else if (name == "info") {
    status = commandInfo(plugin, operands);
  } else if (name == "topbm") {
    status = commandToPbm(plugin, in, out);
  } else if (name == "frompbm") {
    status = commandFromPbm(plugin, in, out);
  } else {
    status = toolDemo(plugin, operands);
  }
  // The plugin and the kernel stay loaded until the process ends, which
  // unmaps them anyway: an unload would be one more trip through the loader.
  return toolFinishStandardOutput(status);
}

}  // namespace

#if defined(_WIN32)
// Built with -municode: the C runtime hands over the wide arguments.
int wmain(int argc, wchar_t** argv) { return runTool(argc, argv); }
#else
int main(int argc, char** argv) { return runTool(argc, argv); }
#endif
