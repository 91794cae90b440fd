// korimbal transcribe: recordings and folders of them into NAME.mid,
// NAME.png and NAME.json (or the formats asked for), several at a time. The
// engine plans the run (job_plan.h), transcribes (one Transcriber for the
// run), writes every format (formats.h, output_files.h) and lays out the
// summary (summary.h); this front end keeps the flags, the progress bar, the
// lines it prints and the exit codes.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "errors.h"
#include "korimbal/transcription/formats.h"
#include "korimbal/transcription/job_plan.h"
#include "korimbal/transcription/output_files.h"
#include "korimbal/transcription/summary.h"
#include "progress.h"

namespace korimbal::cli {
namespace {

namespace fs = std::filesystem;
namespace tr = korimbal::transcription;

// What a run reports of one recording.
struct Outcome {
  tr::SummaryRow row;
  int exitCode = kExitDone;
  double confidence = 0;
  int beatsPerBar = 4;
  int beatUnit = 4;
  double downbeat = 0;
  std::vector<std::string> warnings;
};

void PrintSummary(const Outcome& o, const tr::PlannedJob& job, const std::vector<const tr::OutputFormat*>& formats) {
  std::string beat = "no tempo";
  if (o.row.tempo) {
    char text[160];
    std::snprintf(text, sizeof text, "tempo %.2f bpm (confidence %.2f), %d/%d, first downbeat %.3f s",
                  *o.row.tempo, o.confidence, o.beatsPerBar, o.beatUnit, o.downbeat);
    beat = text;
  }
  std::printf("%s: %.2f s, %zu notes, %s, key %s\n", o.row.input.c_str(), o.row.seconds, o.row.notes,
              beat.c_str(), o.row.key.empty() ? "none" : o.row.key.c_str());
  for (const tr::OutputFormat* format : formats) std::printf("  %s\n", tr::OutputPath(job.stem, *format).c_str());
}

// Whether `input` is read as a stream: standard input, or a pipe by name
// (/dev/stdin from a pipe, a FIFO).
bool IsStream(const std::string& input) {
  if (input == tr::kStandardInput) return true;
  struct stat info {};
  return stat(input.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::string StreamName(const std::string& input) {
  return input == tr::kStandardInput ? "standard input" : input;
}

// A stream read whole into a temporary file first: libsndfile reads FLAC
// and OGG only from a file it can seek in, never from a pipe.
std::unique_ptr<tr::TemporaryFile> Spool(const std::string& input) {
  const bool standard = input == tr::kStandardInput;
  const std::string name = StreamName(input);
  if (standard && isatty(STDIN_FILENO)) {
    throw InputError("standard input (-) is a terminal: pipe a recording into it");
  }
  const int in = standard ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw InputError(name + ": cannot read: " + std::strerror(errno));
  auto file = std::make_unique<tr::TemporaryFile>(std::string(), true, name);
  const int out = open(file->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const tr::CopyResult copied = out < 0 ? tr::CopyResult::WriteFailed : tr::CopyAll(in, out);
  const int code = errno;
  const bool closed = out >= 0 && close(out) == 0;
  if (!standard) close(in);
  if (copied == tr::CopyResult::ReadFailed) throw InputError(name + ": cannot read: " + std::strerror(code));
  if (copied != tr::CopyResult::Done || !closed) {
    const std::string folder = fs::path(file->path()).parent_path().string();
    throw OutputError(name + ": cannot keep what it gives in " + folder + ": " +
                      std::strerror(copied != tr::CopyResult::Done ? code : errno));
  }
  return file;
}

}  // namespace

int RunTranscribe(const TranscribeCommand& command) {
  // The options checked and the weights read once, before any recording: a
  // weights file that cannot be used is the run's error, not every
  // recording's. Every recording is transcribed on the one pool of
  // --threads workers, however many run at once.
  const tr::Transcriber transcriber(command.settings);
  if (command.jobs < 1) throw InputError("--jobs: at least 1");
  const std::vector<const tr::OutputFormat*> formats =
      command.formats.empty() ? tr::DefaultFormats() : tr::FormatsNamed(command.formats);
  const bool toStdout = command.outputFolder == "-";
  if (toStdout && (formats.size() != 1 || !formats[0]->IsText())) {
    std::string texts;
    for (const tr::OutputFormat& f : tr::OutputFormats()) {
      if (f.IsText()) texts += (texts.empty() ? "" : ", ") + f.name;
    }
    throw InputError("-o -: standard output takes one text format (--format " + texts + "), not " +
                     std::string(formats.size() == 1 ? "a binary one" : "several"));
  }

  // The run's summary: with -o DIR for a batch, DIR/summary.csv; --summary
  // names it anywhere. It is known before the plan, so that no recording's
  // output may take its place.
  std::string summary = command.summary;
  if (summary.empty() && tr::IsBatch(command.inputs, {}) && !command.outputFolder.empty() && !toStdout) {
    summary = (fs::path(command.outputFolder) / "summary.csv").string();
  }
  tr::PlanSettings settings;
  settings.recursive = command.recursive;
  settings.standardInput = true;
  settings.toStandardOutput = toStdout;
  settings.name = command.name;
  if (!toStdout) {
    settings.outputFolder = command.outputFolder;
    for (const tr::OutputFormat* format : formats) settings.suffixes.push_back(format->suffix);
    settings.summary = summary;
  }
  const tr::JobPlan plan = tr::PlanJobs(command.inputs, {}, settings);
  const std::vector<tr::PlannedJob>& jobs = plan.jobs;
  std::vector<std::string> errors = plan.errors;
  for (const auto& [input, why] : plan.refused) errors.push_back(why);
  if (toStdout && (plan.batch || jobs.size() + errors.size() != 1)) {
    throw InputError("-o -: standard output takes the outputs of one recording");
  }
  // No recording of the run is ever replaced by another's outputs.
  std::vector<std::string> inputs;
  for (const tr::PlannedJob& job : jobs) inputs.push_back(job.input);

  for (const std::string& e : errors) std::fprintf(stderr, "korimbal: %s\n", e.c_str());
  if (jobs.empty() && summary.empty()) return errors.empty() ? kExitDone : kExitBadInput;
  if (!command.outputFolder.empty() && !toStdout) EnsureWritableFolder(command.outputFolder);

  const int jobsAtOnce = std::clamp<int>(command.jobs, 1, std::max(1, static_cast<int>(jobs.size())));
  std::vector<Outcome> outcomes(jobs.size());
  std::mutex printing;
  std::atomic<size_t> finished{0};
  {
    Progress progress("transcribing", command.quiet || toStdout);
    transcriber.ForEach(jobs.size(), jobsAtOnce, [&](size_t i) {
      const tr::PlannedJob& job = jobs[i];
      Outcome& o = outcomes[i];
      o.row.input = job.input;
      const auto start = std::chrono::steady_clock::now();
      const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      };
      try {
        // One recording: the bar follows its transcription; several: recordings done.
        const tr::Progress each = jobs.size() == 1 ? tr::Progress([&](double f) { progress.Update(f); })
                                                   : tr::Progress();
        if (!toStdout) {
          // The mirrored tree's folders as they are needed; outputs that
          // cannot be written are refused before the work.
          const fs::path folder = fs::path(job.stem).parent_path();
          if (!folder.empty()) EnsureWritableFolder(folder.string());
          for (const tr::OutputFormat* format : formats) {
            OutputFile check(tr::OutputPath(job.stem, *format), inputs);
          }
        }
        // A stream is read from its copy; messages name it as given.
        std::unique_ptr<tr::TemporaryFile> spooled;
        if (IsStream(job.input)) spooled = Spool(job.input);
        const std::string source = spooled ? spooled->path() : job.input;
        const tr::Transcription t = [&] {
          try {
            tr::Transcription read = transcriber.TranscribeFile(source, each);
            read.input = job.input;
            return read;
          } catch (const InputError& e) {
            if (!spooled) throw;
            throw InputError(tr::Replaced(e.what(), source, StreamName(job.input)));
          }
        }();
        if (toStdout) {
          const std::string text = formats[0]->text(t);
          errno = 0;
          if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            throw OutputError(std::string("standard output: cannot write: ") +
                              (errno != 0 ? std::strerror(errno) : "write error"));
          }
        } else {
          tr::WriteOutputs(t, job.stem, formats, inputs);
        }
        o.row = tr::SummaryRow::Of(t, elapsed());
        o.confidence = t.grid.confidence;
        o.beatsPerBar = t.grid.beatsPerBar;
        o.beatUnit = t.grid.beatUnit;
        o.downbeat = t.downbeat();
        o.warnings = t.warnings;
      } catch (const InputError& e) {
        o.exitCode = kExitBadInput;
        o.row.error = e.what();
      } catch (const OutputError& e) {
        o.exitCode = kExitBadInput;
        o.row.error = e.what();
      } catch (const std::exception& e) {
        o.exitCode = kExitInternal;
        o.row.error = std::string("internal failure: ") + e.what();
      }
      o.row.elapsed = elapsed();
      {
        std::lock_guard<std::mutex> lock(printing);
        // What was not reported and why, one line each, also when quiet.
        for (const std::string& warning : o.warnings) {
          std::fprintf(stderr, "korimbal: %s: %s\n", o.row.input.c_str(), warning.c_str());
        }
        if (!o.row.done) {
          std::fprintf(stderr, "korimbal: %s\n", o.row.error.c_str());
        } else if (!command.quiet && !toStdout) {
          PrintSummary(o, job, formats);
        }
      }
      if (jobs.size() > 1) progress.Update(static_cast<double>(++finished) / static_cast<double>(jobs.size()));
    });
  }

  if (!summary.empty()) {
    // The refused first, each a failed row, then every recording's.
    std::vector<tr::SummaryRow> rows;
    for (const auto& [input, why] : plan.refused) {
      tr::SummaryRow row;
      row.input = input;
      row.error = why;
      rows.push_back(row);
    }
    for (const Outcome& o : outcomes) rows.push_back(o.row);
    OutputFile file(summary, inputs);
    file.Write([&](const std::string& path) { tr::WriteTextFile(path, tr::SummaryCsv(rows)); });
    file.Commit();
  }

  int exitCode = errors.empty() ? kExitDone : kExitBadInput;
  for (const Outcome& o : outcomes) exitCode = std::max(exitCode, o.exitCode);
  return exitCode;
}

}  // namespace korimbal::cli
