// wbmptool: WBMP images through the filter plugin, on the command line.
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

#include "files.h"
#include "image.h"
#include "pbm.h"
#include "text.h"
#include "tool.h"

namespace {

const char* const kUsage =
    "usage: wbmptool info FILE...        whether each file is WBMP, and its size\n"
    "       wbmptool topbm [IN [OUT]]    WBMP to raw PBM\n"
    "       wbmptool frompbm [IN [OUT]]  PBM (plain or raw) to WBMP\n"
    "       wbmptool demo [DIR]          saves, probes and reloads a test image\n"
    "A missing IN or OUT, or '-', is standard input or output. The filter plugin\n"
    "is the one beside the program, or the file that VFWMPU_PLUGIN names.\n";

int usageError(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s", kToolName, why.c_str(), kUsage);
  return 2;
}

// One file's answer on standard output; the status is 1 for anything but WBMP.
int infoOne(const FilterPlugin& plugin, const std::string& name) {
  WbmpInput input;
  std::string error;
  if (!toolOpenWbmpInput(name, &input, &error)) return toolFail(toolInputName(name), error);
  ImgProbe probe;
  const int32_t result = imgProbeFile(plugin, input.path, &probe);
  int status = 0;
  if (result == FLT_OK) {
    std::printf("%s: WBMP, %d x %d, %u bit per pixel, image size %llu bytes\n", toolInputName(name).c_str(),
                probe.width, probe.height, probe.bitsPerPixel, static_cast<unsigned long long>(probe.imageSize));
  } else if (result == FLT_ERR_OPEN) {
    status = toolFail(toolInputName(name), toolWbmpReadFailure(input.path, result));
  } else {
    std::printf("%s: not WBMP: %s\n", toolInputName(name).c_str(), toolDescribeResult(result).c_str());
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
  std::fflush(stdout);
  return status;
}

// topbm: rows go from the load straight into the PBM, so the image is
// never held. The job holds what the steps acquire; closeToPbm releases it.
struct ToPbmJob {
  std::string in;
  std::string out;
  WbmpInput input;
  bool inputOpen;
  PendingOutput output;
  bool outputOpen;
  ImgProbe probe;
  PbmOutput pbm;
  std::string writeError;  // why the PBM writer stopped the load
};

ToolStep openWbmp(ToPbmJob* job) {
  std::string error;
  if (!toolOpenWbmpInput(job->in, &job->input, &error)) return toolFailed(toolInputName(job->in), error);
  job->inputOpen = true;
  return toolDone();
}

ToolStep probeWbmp(const FilterPlugin& plugin, ToPbmJob* job) {
  const int32_t result = imgProbeFile(plugin, job->input.path, &job->probe);
  if (result != FLT_OK) return toolFailed(toolInputName(job->in), toolWbmpReadFailure(job->input.path, result));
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
  pbmBeginWrite(job->output.file, job->probe.width, job->probe.height, kLoadPalette, &job->pbm);
  uint32_t loadedPalette[2];
  const int32_t result = imgLoadRows(plugin, job->input.path, &job->probe, loadedPalette, writePbmRow, job);
  // A load that the PBM writer stopped ends with the writer's cause.
  if (!job->writeError.empty()) return toolFailed(toolOutputName(job->out), "cannot write: " + job->writeError);
  if (result != FLT_OK) return toolFailed(toolInputName(job->in), toolWbmpReadFailure(job->input.path, result));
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
  job.inputOpen = false;
  job.outputOpen = false;
  ToolStep step = openWbmp(&job);
  if (step.ok) step = probeWbmp(plugin, &job);
  if (step.ok) step = beginPbm(&job);
  if (step.ok) step = loadIntoPbm(plugin, &job);
  if (step.ok) step = commitOutput(&job.output, &job.outputOpen, out);

  if (job.outputOpen) toolAbandonOutput(&job.output);
  if (job.inputOpen) toolCloseWbmpInput(&job.input);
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
  std::string readError;  // why the PBM reader stopped the save
};

ToolStep openPbm(FromPbmJob* job) {
  std::string error;
  job->file = job->in == "-" ? IMG_STDIN : imgOpenForReading(job->in, &error);
  if (job->file == IMG_NO_FILE) return toolFailed(toolInputName(job->in), "cannot open: " + error);
  if (!pbmReadHeader(job->file, &job->pbm, &error)) {
    return toolFailed(toolInputName(job->in), "cannot read it as PBM: " + error);
  }
  return toolDone();
}

ToolStep beginWbmp(FromPbmJob* job) {
  std::string error;
  if (!toolBeginOutput(job->out, &job->output, &error)) return toolFailed(toolOutputName(job->out), error);
  job->outputOpen = true;
  // The kernel writes the scratch file by name.
  if (!toolCloseScratch(&job->output, &error)) return toolFailed(toolOutputName(job->out), error);
  return toolDone();
}

bool readPbmRow(void* context, int32_t y, uint8_t* row) {
  (void)y;
  FromPbmJob* job = static_cast<FromPbmJob*>(context);
  return pbmReadRow(&job->pbm, row, &job->readError);
}

ToolStep saveFromPbm(const FilterPlugin& plugin, FromPbmJob* job) {
  // Rows arrive as black 0 and white 1, as the file will store them.
  const uint32_t palette[2] = {0x000000, 0xFFFFFF};
  const int32_t result =
      imgSaveRows(plugin, job->output.scratch, job->pbm.width, job->pbm.height, palette, readPbmRow, job);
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
  ToolStep step = openPbm(&job);
  if (step.ok) step = beginWbmp(&job);
  if (step.ok) step = saveFromPbm(plugin, &job);
  if (step.ok) step = commitOutput(&job.output, &job.outputOpen, out);

  if (job.outputOpen) toolAbandonOutput(&job.output);
  std::string ignored;
  if (job.file != IMG_NO_FILE && job.file != IMG_STDIN) imgClose(job.file, &ignored);
  return toolReport(step);
}

// The arguments as UTF-8, whatever the platform's code page.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const std::wstring arg(wide[i]);
    args.push_back(imgUtf16ToUtf8(std::u16string(arg.begin(), arg.end())));
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
#endif
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  imgUseBinaryStdio();
  std::vector<std::string> args = utf8Arguments(argc, argv);
  if (args.empty()) return usageError("no command given");
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool known = command == "info" || command == "topbm" || command == "frompbm" || command == "demo";
  if (!known) return usageError("unknown command '" + command + "'");
  if (command == "info" && args.empty()) return usageError("info needs at least one file");
  if ((command == "topbm" || command == "frompbm") && args.size() > 2) return usageError("too many files");
  if (command == "demo" && args.size() > 1) return usageError("demo takes at most a directory");

  FilterPlugin plugin;
  std::string error;
  if (!imgStartPlugin(imgDefaultPluginPath(), &plugin, &error)) {
    std::fprintf(stderr, "%s: %s\n", kToolName, error.c_str());
    return 1;
  }
  int status = 0;
  const std::string in = args.size() > 0 ? args[0] : "-";
  const std::string out = args.size() > 1 ? args[1] : "-";
  if (command == "info") {
    status = commandInfo(plugin, args);
  } else if (command == "topbm") {
    status = commandToPbm(plugin, in, out);
  } else if (command == "frompbm") {
    status = commandFromPbm(plugin, in, out);
  } else {
    status = toolDemo(plugin, args);
  }
  imgUnloadPlugin(&plugin);
  return status;
}
