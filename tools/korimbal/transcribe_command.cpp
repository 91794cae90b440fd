// korimbal transcribe: recordings and folders of them into NAME.mid,
// NAME.png and NAME.json (or the formats asked for), several at a time.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <sys/stat.h>

#include "commands.h"
#include "errors.h"
#include "output_file.h"
#include "progress.h"

namespace korimbal::cli {
namespace {

namespace fs = std::filesystem;
namespace tr = korimbal::transcription;

// The formats, each an output beside the others: its suffix and whether it
// is text (and so can go to standard output).
struct Format {
  const char* name;
  const char* suffix;
  bool text;
};
constexpr Format kFormats[] = {
    {"json", ".json", true},      {"mid", ".mid", false},      {"png", ".png", false},
    {"csv", ".csv", true},        {"mirex", ".notes.txt", true}, {"lab", ".lab", true},
    {"beats", ".beats.txt", true}, {"html", ".html", true},
};

const Format& FormatNamed(const std::string& name) {
  for (const Format& f : kFormats) {
    if (name == f.name) return f;
  }
  throw InputError("--format: unknown format '" + name +
                   "' (json, mid, png, csv, mirex, lab, beats, html)");
}

// How a page written into `folder` reaches its recording.
tr::PageOptions PageFor(const std::string& pageAudio, const std::string& input, const fs::path& folder) {
  tr::PageOptions page;
  if (pageAudio == "none") {
    page.audio = tr::PageOptions::Audio::None;
  } else if (pageAudio == "link") {
    page.audio = tr::PageOptions::Audio::Link;
    std::error_code error;
    const fs::path from = fs::absolute(folder.empty() ? fs::path(".") : folder, error).lexically_normal();
    page.link = fs::absolute(input, error).lexically_normal().lexically_relative(from).generic_string();
  }
  return page;
}

// The text of a text format.
std::string Text(const Format& format, const tr::Transcription& t, const std::string& input,
                 const tr::PageOptions& page) {
  const std::string name = format.name;
  if (name == "json") return tr::TranscriptionJson(t, input);
  if (name == "csv") return tr::NotesCsv(t);
  if (name == "mirex") return tr::NotesMirex(t);
  if (name == "lab") return tr::ChordsLab(t);
  if (name == "html") return tr::TranscriptionPage(t, input, page);
  return tr::BeatsText(t);
}

void WriteFormat(const Format& format, const std::string& path, const tr::Transcription& t,
                 const std::string& input, const tr::PageOptions& page) {
  const std::string name = format.name;
  if (name == "mid") {
    tr::WriteTranscriptionMidi(path, t);
  } else if (name == "png") {
    tr::WriteTranscriptionPng(path, t, input);
  } else {
    tr::WriteTextFile(path, Text(format, t, input, page));
  }
}

// Files in a folder that are taken for recordings, by their suffix.
bool LooksLikeAudio(const fs::path& path) {
  static const std::set<std::string> kSuffixes = {
      ".wav", ".wave", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif", ".aiff",
      ".aifc", ".au", ".snd", ".caf", ".w64", ".rf64", ".voc"};
  std::string suffix = path.extension().string();
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return kSuffixes.count(suffix) > 0;
}

// One recording of the run and where its outputs go (the stem, without the
// formats' suffixes).
struct Job {
  std::string input;
  std::string stem;
};

// An input that is not transcribed, found before any work: one error line
// and a failed row of the summary.
struct Refusal {
  std::string input;
  std::string error;
};

struct Plan {
  std::vector<Job> jobs;
  std::vector<Refusal> refused;
  bool batch = false;  // several recordings, or a folder of them
};

// The audio files of `folder`, with `recursive` those of its subfolders too
// (symbolic links to folders are not followed). A folder that cannot be
// read and an audio file's name that leads nowhere (a dangling symbolic
// link) are refusals of their own; the rest of the tree is still searched.
void FindAudio(const fs::path& folder, bool recursive, std::vector<fs::path>& found,
               std::vector<Refusal>& refused) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  std::vector<fs::path> subfolders;
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::error_code unreadable;
    const fs::file_status target = entry.status(unreadable);
    if (fs::is_directory(target)) {
      if (recursive && !entry.is_symlink(unreadable)) subfolders.push_back(entry.path());
      continue;
    }
    if (!LooksLikeAudio(entry.path())) continue;
    if (fs::is_regular_file(target)) {
      found.push_back(entry.path());
    } else if (!fs::exists(target)) {
      std::error_code noLink;
      const fs::path to = fs::read_symlink(entry.path(), noLink);
      refused.push_back({entry.path().string(),
                         entry.path().string() + ": no such file" +
                             (noLink ? ": " + unreadable.message()
                                     : " (a symbolic link to " + to.string() + ")")});
    }
  }
  if (error) {
    refused.push_back({folder.string(), folder.string() + ": cannot read the folder: " + error.message()});
  }
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& sub : subfolders) FindAudio(sub, recursive, found, refused);
}

// A path as one file: absolute, with the symbolic links of its existing
// part resolved, so that two spellings of one file compare equal.
std::string FileKey(const std::string& path) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) key = fs::absolute(path).lexically_normal();
  return key.string();
}

// The recordings named by the inputs: files as given, folders for the
// audio files in them (with --recursive in their subfolders too), in name
// order. With -o DIR the outputs mirror each folder's tree under DIR;
// without it they go beside their recordings. Before any work, a recording
// is refused whose output would replace an input of the run (its own or
// another's, by any name), another recording's output or the run's
// summary; so is an input that does not exist.
Plan PlanJobs(const TranscribeCommand& command, const std::vector<const Format*>& formats,
              const std::string& summary) {
  const bool toFolder = !command.outputFolder.empty() && command.outputFolder != "-";
  Plan plan;
  std::vector<Job> jobs;
  plan.batch = command.inputs.size() > 1;
  for (const std::string& input : command.inputs) {
    std::error_code error;
    const fs::path path(input);
    if (fs::is_directory(path, error)) {
      plan.batch = true;
      std::vector<fs::path> found;
      const std::size_t refusedBefore = plan.refused.size();
      FindAudio(path, command.recursive, found, plan.refused);
      std::sort(found.begin(), found.end());
      if (found.empty() && plan.refused.size() == refusedBefore) {
        // Without --recursive, say where the audio files are.
        std::size_t deeper = 0;
        if (!command.recursive) {
          for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
            deeper += entry.is_regular_file(error) && LooksLikeAudio(entry.path());
          }
        }
        plan.refused.push_back({input, input + ": the folder holds no audio files" +
                                           (deeper > 0 ? "; its subfolders hold " + std::to_string(deeper) +
                                                             " (add -r to transcribe them)"
                                                       : std::string())});
      }
      for (const fs::path& file : found) {
        const fs::path relative = file.lexically_relative(path);
        const fs::path stem = toFolder ? fs::path(command.outputFolder) / relative : file;
        jobs.push_back({file.string(), stem.parent_path() / stem.stem()});
      }
      continue;
    }
    if (!fs::exists(path, error)) {
      plan.refused.push_back({input, input + ": no such file"});
      continue;
    }
    const fs::path folder = toFolder ? fs::path(command.outputFolder)
                                     : (path.has_parent_path() ? path.parent_path() : fs::path("."));
    jobs.push_back({input, (folder / path.stem()).string()});
  }
  if (command.outputFolder == "-") {
    plan.jobs = std::move(jobs);
    return plan;
  }

  // Every input by its name and, where it exists, by its file's identity
  // (a hard link is another name of it).
  std::map<std::string, std::string> inputs;
  std::map<std::pair<dev_t, ino_t>, std::string> inputFiles;
  for (const Job& job : jobs) {
    inputs.emplace(FileKey(job.input), job.input);
    struct stat info {};
    if (stat(job.input.c_str(), &info) == 0) inputFiles.emplace(std::pair(info.st_dev, info.st_ino), job.input);
  }
  const std::string summaryKey = summary.empty() ? std::string() : FileKey(summary);
  std::map<std::string, std::string> outputs;  // of the recordings kept so far: their input
  for (Job& job : jobs) {
    std::string clash;
    std::vector<std::string> keys;
    for (const Format* format : formats) {
      const std::string output = job.stem + format->suffix;
      const std::string key = FileKey(output);
      struct stat info {};
      const auto input = inputs.find(key);
      const auto file = stat(output.c_str(), &info) == 0 ? inputFiles.find(std::pair(info.st_dev, info.st_ino))
                                                         : inputFiles.end();
      const auto earlier = outputs.find(key);
      if (input != inputs.end() || file != inputFiles.end()) {
        clash = ": its output " + output + " would replace the input " +
                (input != inputs.end() ? input->second : file->second);
      } else if (earlier != outputs.end()) {
        clash = ": its output " + output + " would replace that of " + earlier->second;
      } else if (key == summaryKey) {
        clash = ": its output " + output + " would replace the run's summary (--summary puts it elsewhere)";
      }
      if (!clash.empty()) break;
      keys.push_back(key);
    }
    if (!clash.empty()) {
      plan.refused.push_back({job.input, job.input + clash});
      continue;
    }
    for (const std::string& key : keys) outputs.emplace(key, job.input);
    plan.jobs.push_back(std::move(job));
  }
  return plan;
}

// What the summary records of one recording.
struct Outcome {
  std::string input;
  bool done = false;
  int exitCode = kExitDone;
  std::string error;
  double seconds = 0;
  bool hasTempo = false;
  double tempo = 0;
  double confidence = 0;
  int beatsPerBar = 4;
  int beatUnit = 4;
  double downbeat = 0;
  std::string key;  // empty where none is reported
  std::size_t notes = 0;
  std::vector<std::string> warnings;
  double took = 0;  // wall-clock seconds
};

// Every output under a temporary name first, then all put in place together.
void WriteOutputs(const Job& job, const std::vector<const Format*>& formats, const std::string& pageAudio,
                  const tr::Transcription& t) {
  std::vector<std::unique_ptr<OutputFile>> outputs;
  std::vector<OutputFile*> all;
  for (const Format* format : formats) {
    outputs.push_back(std::make_unique<OutputFile>(job.stem + format->suffix,
                                                   std::vector<std::string>{job.input}));
    all.push_back(outputs.back().get());
  }
  for (size_t i = 0; i < formats.size(); ++i) {
    const tr::PageOptions page = PageFor(pageAudio, job.input, fs::path(job.stem).parent_path());
    outputs[i]->Write([&](const std::string& path) { WriteFormat(*formats[i], path, t, job.input, page); });
  }
  CommitTogether(all);
}

// A CSV field, quoted where it holds a comma, a quote or a line break (a
// carriage return too, which CSV readers take for one).
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A file's name in the summary. A spreadsheet takes a field that begins
// with = + - @ (or a tab or carriage return) for a formula and runs it: a
// relative path that begins so is written as ./PATH, which names the same
// file. Absolute paths begin with /.
std::string SummaryName(const std::string& path) {
  if (!path.empty() && std::string("=+-@\t\r").find(path[0]) != std::string::npos) return "./" + path;
  return path;
}

std::string SummaryCsv(const std::vector<Outcome>& outcomes) {
  std::string out = "file,seconds,tempo,key,notes,status,time\n";
  char number[64];
  for (const Outcome& o : outcomes) {
    out += CsvField(SummaryName(o.input)) + ",";
    if (o.done) {
      std::snprintf(number, sizeof number, "%.3f,", o.seconds);
      out += number;
      if (o.hasTempo) {
        std::snprintf(number, sizeof number, "%.2f", o.tempo);
        out += number;
      }
      out += "," + o.key + "," + std::to_string(o.notes) + ",done,";
    } else {
      out += ",,,," + CsvField("failed: " + o.error) + ",";
    }
    std::snprintf(number, sizeof number, "%.3f\n", o.took);
    out += number;
  }
  return out;
}

void PrintSummary(const Outcome& o, const Job& job, const std::vector<const Format*>& formats) {
  std::string beat = "no tempo";
  if (o.hasTempo) {
    char text[160];
    std::snprintf(text, sizeof text, "tempo %.2f bpm (confidence %.2f), %d/%d, first downbeat %.3f s",
                  o.tempo, o.confidence, o.beatsPerBar, o.beatUnit, o.downbeat);
    beat = text;
  }
  std::printf("%s: %.2f s, %zu notes, %s, key %s\n", o.input.c_str(), o.seconds, o.notes,
              beat.c_str(), o.key.empty() ? "none" : o.key.c_str());
  for (const Format* format : formats) std::printf("  %s%s\n", job.stem.c_str(), format->suffix);
}

}  // namespace

int RunTranscribe(const TranscribeCommand& command) {
  // The options checked and the weights read once, before any recording: a
  // weights file that cannot be used is the run's error, not every
  // recording's. Every recording is transcribed on the one pool of
  // --threads workers, however many run at once.
  const tr::Transcriber transcriber(command.settings);
  if (command.jobs < 1) throw InputError("--jobs: at least 1");
  std::vector<const Format*> formats;
  for (const std::string& name : command.formats) {
    const Format& format = FormatNamed(name);
    if (std::find(formats.begin(), formats.end(), &format) == formats.end()) formats.push_back(&format);
  }
  if (formats.empty()) throw InputError("--format: name at least one format");
  const bool toStdout = command.outputFolder == "-";
  if (toStdout && (formats.size() != 1 || !formats[0]->text)) {
    throw InputError("-o -: standard output takes one text format (--format json, html, csv, mirex, "
                     "lab or beats), not " + std::string(formats.size() == 1 ? "a binary one" : "several"));
  }

  // The run's summary: with -o DIR for a batch, DIR/summary.csv; --summary
  // names it anywhere. It is known before the work, so that no recording's
  // output may take its place.
  const bool batch = command.inputs.size() > 1 ||
                     std::any_of(command.inputs.begin(), command.inputs.end(), [](const std::string& i) {
                       std::error_code error;
                       return fs::is_directory(i, error);
                     });
  std::string summary = command.summary;
  if (summary.empty() && batch && !command.outputFolder.empty() && !toStdout) {
    summary = (fs::path(command.outputFolder) / "summary.csv").string();
  }
  const Plan plan = PlanJobs(command, formats, summary);
  const std::vector<Job>& jobs = plan.jobs;
  if (toStdout && (plan.batch || jobs.size() + plan.refused.size() != 1)) {
    throw InputError("-o -: standard output takes the outputs of one recording");
  }
  if (!summary.empty()) {
    const std::string summaryKey = FileKey(summary);
    for (const Job& job : jobs) {
      std::error_code error;
      if (FileKey(job.input) == summaryKey || fs::equivalent(job.input, summary, error)) {
        throw InputError(summary + ": the run's summary would replace the input " + job.input +
                         " (--summary puts it elsewhere)");
      }
    }
  }
  for (const Refusal& r : plan.refused) std::fprintf(stderr, "korimbal: %s\n", r.error.c_str());
  if (jobs.empty() && summary.empty()) return plan.refused.empty() ? kExitDone : kExitBadInput;
  if (!command.outputFolder.empty() && !toStdout) EnsureWritableFolder(command.outputFolder);

  const int jobsAtOnce = std::clamp<int>(command.jobs, 1, std::max(1, static_cast<int>(jobs.size())));

  std::vector<Outcome> outcomes(jobs.size());
  std::mutex printing;
  std::atomic<size_t> finished{0};
  {
    Progress progress("transcribing", command.quiet || toStdout);
    transcriber.ForEach(jobs.size(), jobsAtOnce, [&](size_t i) {
      const Job& job = jobs[i];
      Outcome& o = outcomes[i];
      o.input = job.input;
      const auto start = std::chrono::steady_clock::now();
      try {
        // One recording: the bar follows its transcription; several: recordings done.
        const tr::Progress analysis = jobs.size() == 1 ? tr::Progress([&](double f) { progress.Update(f); })
                                                       : tr::Progress();
        if (!toStdout) {
          // The mirrored tree's folders as they are needed; outputs that
          // cannot be written are refused before the work.
          const fs::path folder = fs::path(job.stem).parent_path();
          if (!folder.empty()) EnsureWritableFolder(folder.string());
          for (const Format* format : formats) {
            OutputFile check(job.stem + format->suffix, {job.input});
          }
        }
        const tr::Transcription t = transcriber.TranscribeFile(job.input, analysis);
        if (toStdout) {
          const std::string text = Text(*formats[0], t, job.input, PageFor(command.pageAudio, job.input, "."));
          errno = 0;
          if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            throw OutputError(std::string("standard output: cannot write: ") +
                              (errno != 0 ? std::strerror(errno) : "write error"));
          }
        } else {
          WriteOutputs(job, formats, command.pageAudio, t);
        }
        o.done = true;
        o.seconds = t.seconds;
        o.hasTempo = t.grid.HasTempo();
        o.tempo = t.tempo();
        o.confidence = t.grid.confidence;
        o.beatsPerBar = t.grid.beatsPerBar;
        o.beatUnit = t.grid.beatUnit;
        o.downbeat = t.downbeat();
        o.key = t.key ? t.key->Label() : "";
        o.notes = t.notes.size();
        o.warnings = t.warnings;
      } catch (const InputError& e) {
        o.exitCode = kExitBadInput;
        o.error = e.what();
      } catch (const OutputError& e) {
        o.exitCode = kExitBadInput;
        o.error = e.what();
      } catch (const std::exception& e) {
        o.exitCode = kExitInternal;
        o.error = std::string("internal failure: ") + e.what();
      }
      o.took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      {
        std::lock_guard<std::mutex> lock(printing);
        // What was not reported and why, one line each, also when quiet.
        for (const std::string& warning : o.warnings) {
          std::fprintf(stderr, "korimbal: %s: %s\n", o.input.c_str(), warning.c_str());
        }
        if (!o.done) {
          std::fprintf(stderr, "korimbal: %s\n", o.error.c_str());
        } else if (!command.quiet && !toStdout) {
          PrintSummary(o, job, formats);
        }
      }
      if (jobs.size() > 1) progress.Update(static_cast<double>(++finished) / static_cast<double>(jobs.size()));
    });
  }

  if (!summary.empty()) {
    std::vector<Outcome> rows;
    for (const Refusal& r : plan.refused) {
      Outcome o;
      o.input = r.input;
      o.error = r.error;
      rows.push_back(o);
    }
    rows.insert(rows.end(), outcomes.begin(), outcomes.end());
    std::vector<std::string> inputs;
    for (const Job& job : jobs) inputs.push_back(job.input);
    OutputFile file(summary, inputs);
    file.Write([&](const std::string& path) { tr::WriteTextFile(path, SummaryCsv(rows)); });
    file.Commit();
  }

  int exitCode = plan.refused.empty() ? kExitDone : kExitBadInput;
  for (const Outcome& o : outcomes) exitCode = std::max(exitCode, o.exitCode);
  return exitCode;
}

}  // namespace korimbal::cli
