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
    "       wbmptool --version           the release this tool belongs to\n"
    "A missing IN or OUT, or '-', is standard input or output. The filter plugin\n"
    "is the one beside the kernel, or the file that VFWMPU_PLUGIN names.\n";

int usageError(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s", kToolName, why.c_str(), kUsage);
  return 2;
}

int commandInfo(const FilterPlugin& plugin, const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& name : files) {
    WbmpInput input;
    std::string error;
    if (!toolOpenWbmpInput(name, &input, &error)) {
      status = toolFail(toolInputName(name), error);
      continue;
    }
    ImgProbe probe;
    const int32_t result = imgProbeFile(plugin, input.path, &probe);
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
  }
  std::fflush(stdout);
  return status;
}

// Rows go from the load straight into the PBM: the image is never held.
struct ToPbmState {
  PbmOutput pbm;
  std::string error;
};

bool writePbmRow(void* context, int32_t y, const uint8_t* row) {
  (void)y;
  ToPbmState* state = static_cast<ToPbmState*>(context);
  return pbmWriteRow(&state->pbm, row, &state->error);
}

int commandToPbm(const FilterPlugin& plugin, const std::string& in, const std::string& out) {
  WbmpInput input;
  std::string error;
  if (!toolOpenWbmpInput(in, &input, &error)) return toolFail(toolInputName(in), error);
  int status = 0;
  ImgProbe probe;
  int32_t result = imgProbeFile(plugin, input.path, &probe);
  PendingOutput output;
  ToPbmState state;
  if (result != FLT_OK) {
    status = toolFail(toolInputName(in), toolWbmpReadFailure(input.path, result));
  } else if (!toolBeginOutput(out, &output, &error)) {
    status = toolFail(toolOutputName(out), error);
  } else {
    // The load gives the rows black index 0 and white index 1.
    const uint32_t palette[2] = {0x000000, 0xFFFFFF};
    pbmBeginWrite(output.file, probe.width, probe.height, palette, &state.pbm);
    uint32_t loadedPalette[2];
    result = imgLoadRows(plugin, input.path, &probe, loadedPalette, writePbmRow, &state);
    if (result == FLT_OK && (loadedPalette[0] != palette[0] || loadedPalette[1] != palette[1])) {
      state.error = "the plugin gave the image an unexpected palette";
      result = 0;
    }
    if (result == FLT_OK && !pbmEndWrite(&state.pbm, &state.error)) result = 0;
    if (result == FLT_OK && !toolCommitOutput(&output, &error)) {
      status = toolFail(toolOutputName(out), "cannot write: " + error);
    } else if (result != FLT_OK) {
      toolAbandonOutput(&output);
      status = state.error.empty() ? toolFail(toolInputName(in), toolWbmpReadFailure(input.path, result))
                                   : toolFail(toolOutputName(out), "cannot write: " + state.error);
    }
  }
  toolCloseWbmpInput(&input);
  return status;
}

// Rows come from the PBM as the save asks for them.
struct FromPbmState {
  PbmInput pbm;
  std::string error;
};

bool readPbmRow(void* context, int32_t y, uint8_t* row) {
  (void)y;
  FromPbmState* state = static_cast<FromPbmState*>(context);
  return pbmReadRow(&state->pbm, row, &state->error);
}

int commandFromPbm(const FilterPlugin& plugin, const std::string& in, const std::string& out) {
  std::string error;
  const int file = in == "-" ? IMG_STDIN : imgOpenForReading(in, &error);
  if (file == IMG_NO_FILE) return toolFail(toolInputName(in), "cannot open: " + error);
  int status = 0;
  FromPbmState state;
  PendingOutput output;
  if (!pbmReadHeader(file, &state.pbm, &error)) {
    status = toolFail(toolInputName(in), "cannot read it as PBM: " + error);
  } else if (!toolBeginOutput(out, &output, &error) || !toolCloseScratch(&output, &error)) {
    status = toolFail(toolOutputName(out), error);
  } else {
    // Rows arrive as black 0 and white 1, as the file will store them.
    const uint32_t palette[2] = {0x000000, 0xFFFFFF};
    const int32_t result =
        imgSaveRows(plugin, output.scratch, state.pbm.width, state.pbm.height, palette, readPbmRow, &state);
    if (result != FLT_OK) {
      toolAbandonOutput(&output);
      status = state.error.empty()
                   ? toolFail(toolOutputName(out), "cannot write it as WBMP: " + toolDescribeResult(result))
                   : toolFail(toolInputName(in), "cannot read it as PBM: " + state.error);
    } else if (!toolCommitOutput(&output, &error)) {
      status = toolFail(toolOutputName(out), "cannot write: " + error);
    }
  }
  std::string ignored;
  if (file != IMG_STDIN) imgClose(file, &ignored);
  return status;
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
  if (command == "--version") {
    std::printf("%s %s\n", kToolName, VFWMPU_VERSION);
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
