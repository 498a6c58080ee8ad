#include "convert.h"

#include <cerrno>

#include "batch.h"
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

ToolStep commitFailed(const FioOutput& output, const std::string& out, const FioOutputFailure& failure) {
  return toolFailed(toolOutputName(out), "cannot write: " + toolOutputError(output, failure));
}

ToolStep commitOutput(FioOutput* output, const std::string& out) {
  FioOutputFailure failure;
  if (!fioCommitOutput(output, &failure)) return commitFailed(*output, out, failure);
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

ToolStep lendScratch(FioOutput* output, const std::string& out) {
  FioOutputFailure failure;
  // The kernel writes the scratch file by name.
  if (!fioLendScratch(output, &failure)) return toolFailed(toolOutputName(out), toolOutputError(*output, failure));
  return toolDone();
}

// The save of one output: the first plane's rows (the only plane of most
// sources) or the second's.
ToolStep saveRows(const FilterPlugin& plugin, FromSourceJob* job, const ToolRowSource& source, ImgRowSource rows,
                  FioOutput* output, const std::string& out) {
  // A copy for standard output is read back and removed: no disk needs it.
  const int32_t result = imgSaveRows(plugin, output->scratch, job->width, job->height, kLoadPalette, rows, source.user,
                                     output->file, output->state != FIO_OUTPUT_COPY);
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
    return toolFailed(toolOutputName(out), "cannot write it as WBMP: " + toolDescribeResult(result) +
                                               (createError != 0 ? ": " + fioErrnoText(createError) : ""));
  }
  return toolDone();
}

// Two names for one file (a link, or a name the system folds) would have
// the second plane written over the first.
ToolStep refuseOneFileTwice(const std::string& out, const FioOutput& output, const std::string& secondOut,
                            const FioOutput& second) {
  const FioTarget& a = output.into;
  const FioTarget& b = second.into;
  const bool same = toolClashKey(a.path) == toolClashKey(b.path) ||
                    (a.identified && b.identified && a.device == b.device && a.inode == b.inode);
  if (output.state == FIO_OUTPUT_COPY || second.state == FIO_OUTPUT_COPY || !same) return toolDone();
  return toolFailed(toolOutputName(secondOut),
                    "it is the other plane's output " + toolOutputName(out) + " itself; nothing was written");
}

// Both planes are whole in their scratch files: the first is put in place,
// then the second, even when the first's folder could not be flushed (its
// content is in place). Should the second not be put in place, a first that
// was new is removed again; one that replaced a file cannot be undone, and
// is named.
ToolStep commitPlanes(FioOutput* output, const std::string& out, FioOutput* second, const std::string& secondOut) {
  const bool firstIsNew = !output->into.exists && output->state != FIO_OUTPUT_COPY;
  const std::string firstPath = output->into.path;
  FioOutputFailure firstFailure;
  const bool firstPlaced = fioCommitOutput(output, &firstFailure);
  if (!firstPlaced && firstFailure.reason != FIO_OUTPUT_UNFLUSHED) return commitFailed(*output, out, firstFailure);
  FioOutputFailure secondFailure;
  if (!fioCommitOutput(second, &secondFailure) && secondFailure.reason != FIO_OUTPUT_UNFLUSHED) {
    ToolStep step = commitFailed(*second, secondOut, secondFailure);
    if (firstIsNew) {
      fioRemoveFile(firstPath);
    } else {
      step.cause += "; " + toolOutputName(out) + " was already replaced by its new plane";
    }
    return step;
  }
  if (!firstPlaced) return commitFailed(*output, out, firstFailure);
  if (secondFailure.reason == FIO_OUTPUT_UNFLUSHED) return commitFailed(*second, secondOut, secondFailure);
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

// The notes on what the input held beyond the picture, the job's release
// and its report: the exit status.
int endFromSource(FromSourceJob* job, const ToolRowSource& source, const ToolStep& step) {
  const std::string& in = job->in;
  if (step.ok) {
    const std::string leftOver = source.leftOver(source.user);
    const std::string dropped = droppedNote(job->snapshot);
    if (!leftOver.empty()) toolFail(toolInputName(in), leftOver);
    if (!dropped.empty()) toolFail(toolInputName(in), dropped);
  }
  const std::string cut = !step.ok && job->inputOpen ? cutNote(job->snapshot) : std::string();

  fioAbandonOutput(&job->output);
  if (job->inputOpen) fioReleaseSnapshot(&job->snapshot);
  source.release(source.user);
  const int status = toolReport(step);
  if (!cut.empty()) toolFail(toolInputName(in), cut);
  return status;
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
  if (step.ok) step = lendScratch(&job.output, out);
  if (step.ok) step = saveRows(plugin, &job, source, source.row, &job.output, out);
  if (step.ok) step = commitOutput(&job.output, out);
  return endFromSource(&job, source, step);
}

int toolSourceToPlanes(const FilterPlugin& plugin, const std::string& in, const std::string& out,
                       const std::string& secondOut, const ToolRowSource& source) {
  FromSourceJob job;
  job.in = in;
  job.out = out;
  job.inputOpen = false;
  FioOutput second;
  ToolStep step = openSource(&job, source);
  if (step.ok) step = beginOutput(out, &job.output);
  if (step.ok) step = beginOutput(secondOut, &second);
  if (step.ok) step = refuseSameFile(in, job.snapshot, out, job.output);
  if (step.ok) step = refuseSameFile(in, job.snapshot, secondOut, second);
  if (step.ok) step = refuseOneFileTwice(out, job.output, secondOut, second);
  if (step.ok) step = lendScratch(&job.output, out);
  if (step.ok) step = saveRows(plugin, &job, source, source.row, &job.output, out);
  if (step.ok) step = lendScratch(&second, secondOut);
  if (step.ok) step = saveRows(plugin, &job, source, source.secondRow, &second, secondOut);
  if (step.ok) step = commitPlanes(&job.output, out, &second, secondOut);
  fioAbandonOutput(&second);
  return endFromSource(&job, source, step);
}
