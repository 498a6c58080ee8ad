#include "convert.h"

#include <cerrno>

#include "files.h"
#include "messages.h"
#include "output.h"
#include "wbmpinput.h"

namespace {

// The load gives the rows black index 0 and white index 1, and the save
// is handed rows in the same palette.
const uint32_t kLoadPalette[2] = {FLT_LOAD_BLACK, FLT_LOAD_WHITE};

ToolStep beginOutput(const std::string& out, FioOutput* output) {
  FioOutputFailure failure;
  if (!fioBeginOutput(out, kToolScratchPrefix, output, &failure)) {
    return toolFailed(toolOutputName(out), toolOutputError(*output, failure));
  }
  return toolDone();
}

ToolStep commitOutput(FioOutput* output, const std::string& out) {
  FioOutputFailure failure;
  if (!fioCommitOutput(output, &failure)) {
    return toolFailed(toolOutputName(out), "cannot write: " + toolOutputError(*output, failure));
  }
  return toolDone();
}

// An output that is the input itself, by name or through a link, would
// destroy what it is made from: refused before anything is written (the
// output's scratch file has no content yet), as cp refuses to copy a file
// onto itself. The output's own inspection says what file it is, where it
// can.
ToolStep refuseSameFile(const std::string& in, const FioSnapshot& snapshot, const std::string& out,
                        const FioOutput& output) {
  if (snapshot.privateCopy) return toolDone();
  FioFileStatus target;
  bool found = false;
  const bool copy = output.state == FIO_OUTPUT_COPY;
  if (!copy && output.into.identified) {
    found = true;
    target.device = output.into.device;
    target.inode = output.into.inode;
  } else if (!copy) {
    found = output.into.exists && fioPathIdentity(output.into.path, &target);
  } else if (output.copyTo != FIO_NO_FILE) {
    found = fioIdentify(output.copyTo, &target);
  }
  if (!found || target.device != snapshot.device || target.inode != snapshot.inode) return toolDone();
  return toolFailed(toolInputName(in), "it is the output " + toolOutputName(out) + " itself; nothing was written");
}

// The job holds what the steps acquire; the conversion releases it once.
struct ToSinkJob {
  std::string in;
  std::string out;
  WbmpInput input;
  FioOutput output;
};

ToolStep loadIntoSink(const FilterPlugin& plugin, ToSinkJob* job, const ToolRowSink& sink) {
  const ImgHeader& header = job->input.header;
  std::string error;
  // A copy for standard output is read back and removed: no disk needs it.
  if (!sink.begin(sink.user, job->output.file, header.width, header.height, kLoadPalette,
                  job->output.state != FIO_OUTPUT_COPY, &error)) {
    return toolFailed(toolOutputName(job->out), "cannot write: " + error);
  }
  uint32_t loadedPalette[2];
  const int32_t result = imgLoadSnapshotRows(plugin, job->input.snapshot, header, loadedPalette, sink.row, sink.user);
  if (result == FLT_ERR_OPEN) job->input.openError = errno;
  // A load that the writer stopped ends with the writer's cause.
  const std::string stopped = sink.failure(sink.user);
  if (!stopped.empty()) return toolFailed(toolOutputName(job->out), "cannot write: " + stopped);
  if (result != FLT_OK) {
    return toolFailed(toolInputName(job->in), "cannot read it as WBMP: " + toolWhyNotWbmp(job->input, result));
  }
  if (loadedPalette[0] != kLoadPalette[0] || loadedPalette[1] != kLoadPalette[1]) {
    return toolFailed(toolOutputName(job->out), "cannot write: the plugin gave the image an unexpected palette");
  }
  if (!sink.end(sink.user, &error)) return toolFailed(toolOutputName(job->out), "cannot write: " + error);
  return toolDone();
}

struct FromSourceJob {
  std::string in;
  std::string out;
  FioSnapshot snapshot;
  bool inputOpen;
  int32_t width;
  int32_t height;
  FioOutput output;
};

ToolStep openSource(FromSourceJob* job, const ToolRowSource& source) {
  std::string error;
  if (!fioTakeSnapshot(job->in, kToolScratchPrefix, source.limit, &job->snapshot, &error)) {
    return toolFailed(toolInputName(job->in), error);
  }
  job->inputOpen = true;
  if (!source.begin(source.user, job->snapshot.file, job->snapshot.length, &job->width, &job->height, &error)) {
    return toolFailed(toolInputName(job->in), std::string("cannot read it as ") + source.format + ": " + error);
  }
  return toolDone();
}

ToolStep lendScratch(FromSourceJob* job) {
  FioOutputFailure failure;
  // The kernel writes the scratch file by name.
  if (!fioLendScratch(&job->output, &failure)) {
    return toolFailed(toolOutputName(job->out), toolOutputError(job->output, failure));
  }
  return toolDone();
}

ToolStep saveFromSource(const FilterPlugin& plugin, FromSourceJob* job, const ToolRowSource& source) {
  // A copy for standard output is read back and removed: no disk needs it.
  const int32_t result = imgSaveRows(plugin, job->output.scratch, job->width, job->height, kLoadPalette, source.row,
                                     source.user, job->output.file, job->output.state != FIO_OUTPUT_COPY);
  const int createError = result == FLT_ERR_CREATE ? errno : 0;
  // A save that the reader stopped ends with the reader's cause.
  const std::string stopped = source.failure(source.user);
  if (!stopped.empty()) {
    return toolFailed(toolInputName(job->in), std::string("cannot read it as ") + source.format + ": " + stopped);
  }
  // Rows read while the file was rewritten may be torn: never a picture.
  if (fioSnapshotChanged(job->snapshot)) {
    return toolFailed(toolInputName(job->in), "the file changed while it was read; nothing was written");
  }
  if (result == FLT_ERR_NOMEM) {
    return toolFailed(toolInputName(job->in), "cannot convert it: no memory for a row of " +
                                                  std::to_string(job->width) + " pixels (" +
                                                  toolDescribeResult(result) + ")");
  }
  if (result != FLT_OK) {
    return toolFailed(toolOutputName(job->out), "cannot write it as WBMP: " + toolDescribeResult(result) +
                                                    (createError != 0 ? ": " + fioErrnoText(createError) : ""));
  }
  return toolDone();
}

// What a stream held after the part that was copied.
std::string droppedNote(const FioSnapshot& snapshot) {
  if (snapshot.droppedBytes == 0) return std::string();
  return toolFollowTheLastRow(snapshot.droppedBytes, snapshot.droppedUncounted) + "; they were not read";
}

// A failed picture whose stream was cut where its header's promise ends:
// what was read, and that the rest was not.
std::string cutNote(const FioSnapshot& snapshot) {
  if (snapshot.droppedBytes == 0) return std::string();
  return "the stream was read as far as the " + toolBytes(snapshot.length) + " its header can need; " +
         (snapshot.droppedUncounted ? "more than " : "") + toolBytes(snapshot.droppedBytes) +
         " after them were not read";
}

}  // namespace

int toolWbmpToSink(const FilterPlugin& plugin, const std::string& in, const std::string& out, const ToolRowSink& sink) {
  ToSinkJob job;
  job.in = in;
  job.out = out;
  ToolStep step = toolOpenWbmpInput(in, &job.input);
  if (step.ok) step = toolProbeWbmp(plugin, &job.input);
  if (step.ok) step = beginOutput(out, &job.output);
  if (step.ok) step = refuseSameFile(in, job.input.snapshot, out, job.output);
  if (step.ok) step = loadIntoSink(plugin, &job, sink);
  if (step.ok) step = commitOutput(&job.output, out);
  // The picture is the stored rows; what follows them is named, not shown.
  const std::string following = step.ok ? toolLengthNote(job.input) : std::string();
  if (!following.empty()) toolFail(toolInputName(in), following + "; they are not part of the picture");

  fioAbandonOutput(&job.output);
  toolCloseWbmpInput(&job.input);
  sink.release(sink.user);
  return toolReport(step);
}

int toolSourceToWbmp(const FilterPlugin& plugin, const std::string& in, const std::string& out,
                     const ToolRowSource& source) {
  FromSourceJob job;
  job.in = in;
  job.out = out;
  job.inputOpen = false;
  ToolStep step = openSource(&job, source);
  if (step.ok) step = beginOutput(out, &job.output);
  if (step.ok) step = refuseSameFile(in, job.snapshot, out, job.output);
  if (step.ok) step = lendScratch(&job);
  if (step.ok) step = saveFromSource(plugin, &job, source);
  if (step.ok) step = commitOutput(&job.output, out);
  if (step.ok) {
    const std::string leftOver = source.leftOver(source.user);
    const std::string dropped = droppedNote(job.snapshot);
    if (!leftOver.empty()) toolFail(toolInputName(in), leftOver);
    if (!dropped.empty()) toolFail(toolInputName(in), dropped);
  }
  const std::string cut = !step.ok && job.inputOpen ? cutNote(job.snapshot) : std::string();

  fioAbandonOutput(&job.output);
  if (job.inputOpen) fioReleaseSnapshot(&job.snapshot);
  source.release(source.user);
  const int status = toolReport(step);
  if (!cut.empty()) toolFail(toolInputName(in), cut);
  return status;
}
