/*
 * Turns the inputs of a run (files, folders, glob patterns, standard input, listed paths) into
 * jobs, each with a name and the stem of its output paths. PlanJobs first gathers every recording
 * with the folder its place is mirrored from, then indexes all of them by path and by file
 * identity, and only then names outputs, so that an output can be checked against every input.
 * Trouble with one recording goes to plan.refused, an input that yields nothing to plan.errors,
 * and settings that cannot hold for the run throw InputError. The disk is looked at but nothing is
 * written.
 */
#include "korimbal/transcription/job_plan.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "korimbal/transcription/errors.h"

namespace korimbal::transcription {
namespace {

namespace fs = std::filesystem;

// IsBatch and PlanJobs ask this of an input only after finding that no file has that literal name,
// so an existing "take[1].wav" is taken as itself and not as a pattern.
bool HasMagic(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A file found, and the folder its place is mirrored from.
struct Found {
  fs::path file;
  fs::path root;
};

using Refusals = std::vector<std::pair<std::string, std::string>>;

// The audio files of `folder`, with `recursive` those of its subfolders too
// (symbolic links to folders are not followed), in name order. A folder
// that cannot be read and an audio file's name that leads nowhere (a
// dangling symbolic link) are refusals of their own; the rest of the tree
// is still searched.
void FindAudio(const fs::path& folder, bool recursive, std::vector<fs::path>& found, Refusals& refused) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  std::vector<fs::path> subfolders;
  // A failed open or a failed step sets `error` and ends the loop; the files found up to then are
  // kept, and the folder is refused once below.
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::error_code unreadable;
    // The status follows symbolic links, so a link to a folder counts as a folder here and a
    // dangling link as not existing.
    const fs::file_status target = entry.status(unreadable);
    if (fs::is_directory(target)) {
      // Leaving links alone keeps a link to a parent folder from sending the search round in
      // circles. The `continue` holds without `recursive` too, so a folder called "take.wav" is
      // not taken for a recording.
      if (recursive && !entry.is_symlink(unreadable)) subfolders.push_back(entry.path());
      continue;
    }
    if (!IsAudioFileName(entry.path().string())) continue;
    if (fs::is_regular_file(target)) {
      found.push_back(entry.path());
    } else if (!fs::exists(target)) {
      std::error_code noLink;
      const fs::path to = fs::read_symlink(entry.path(), noLink);
      refused.emplace_back(entry.path().string(),
                           entry.path().string() + ": no such file" +
                               (noLink ? ": " + unreadable.message()
                                       : " (a symbolic link to " + to.string() + ")"));
    }
  }
  if (error) refused.emplace_back(folder.string(), folder.string() + ": cannot read the folder: " + error.message());
  // Directory order is unspecified. AudioFilesOf sorts the files in the end, but refusals stay in
  // the order of the walk, so the subfolders are visited sorted.
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& sub : subfolders) FindAudio(sub, recursive, found, refused);
}

// Sorts the whole tree's files at once. Paths compare component by component, so "a/z.wav" comes
// before "a.wav". Refusals are appended to what `refused` already holds; callers compare its size
// before and after.
std::vector<fs::path> AudioFilesOf(const fs::path& folder, bool recursive, Refusals& refused) {
  std::vector<fs::path> found;
  FindAudio(folder, recursive, found, refused);
  std::sort(found.begin(), found.end());
  return found;
}

// The paths a glob pattern's components match below `base`, sorted; `**`
// matches any number of folders, and a name that begins with a dot only a
// component that does.
void Expand(const fs::path& base, const std::vector<std::string>& parts, size_t i, std::vector<fs::path>& out) {
  std::error_code error;
  if (i == parts.size()) {
    out.push_back(base);
    return;
  }
  // Only the listing needs a real folder name. Matches are built on `base` itself, so the pattern
  // "*.wav" gives "a.wav" and not "./a.wav".
  const fs::path here = base.empty() ? fs::path(".") : base;
  const std::string& part = parts[i];
  if (part == "**") {
    Expand(base, parts, i + 1, out);
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(here, error), end; !error && it != end; it.increment(error)) {
      std::error_code kind;
      if (it->is_directory(kind) && it->path().filename().string()[0] != '.') {
        folders.push_back(base / it->path().filename());
      }
    }
    std::sort(folders.begin(), folders.end());
    // Each folder with "**" still to match below it.
    for (const fs::path& folder : folders) Expand(folder, parts, i, out);
    return;
  }
  // A plain component is joined and tested without listing the folder, so it can also be ".." or a
  // hidden folder's name.
  if (!HasMagic(part)) {
    if (fs::exists(base / part, error)) Expand(base / part, parts, i + 1, out);
    return;
  }
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(here, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // FNM_PERIOD makes a leading dot match only a literal dot: "*.wav" passes over ".x.wav".
    if (fnmatch(part.c_str(), name.c_str(), FNM_PERIOD) == 0) matches.push_back(base / name);
  }
  std::sort(matches.begin(), matches.end());
  for (const fs::path& match : matches) {
    std::error_code kind;
    // The last component may match a file or a folder; an earlier one must be a folder for the
    // rest to match below it.
    if (i + 1 == parts.size() || fs::is_directory(match, kind)) Expand(match, parts, i + 1, out);
  }
}

// A pattern's components, and the folder its fixed part names.
void Pattern(const std::string& pattern, std::vector<std::string>& parts, fs::path& root) {
  bool fixed = true;
  for (const fs::path& part : fs::path(pattern)) {
    const std::string text = part.string();
    if (text.empty()) continue;
    if (fixed && !HasMagic(text)) {
      root /= part;
      continue;
    }
    fixed = false;
    parts.push_back(text);
  }
}

// Works on the text alone: "." and ".." are folded but symbolic links stay unresolved. Names and
// stems are built from this form; FileKey is the one for telling whether two paths are one file.
fs::path Absolute(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

// A path as one file: absolute, with the symbolic links of its existing
// part resolved, so that two spellings of one file compare equal.
std::string FileKey(const std::string& path) {
  // Outputs mostly do not exist yet, hence the weak form: where /w/out is a link to /data,
  // "/w/out/x.json" gives "/data/x.json" before x.json is there.
  std::error_code error;
  fs::path key = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) key = Absolute(path);
  return key.string();
}

// A file's identity where it exists: a hard link is another name of it.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
  // Device and inode go together, because inode numbers are unique only within one file system.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair(info.st_dev, info.st_ino);
}

// The deepest folder that holds every one of the (absolute) folders.
fs::path CommonFolder(const std::vector<fs::path>& folders) {
  // Needs at least one folder; PlanJobs returns before this when nothing was found. Whole
  // components are compared, so /m/a and /m/ab share /m.
  fs::path common = folders.front();
  for (const fs::path& folder : folders) {
    fs::path shared;
    auto a = common.begin();
    auto b = folder.begin();
    for (; a != common.end() && b != folder.end() && *a == *b; ++a, ++b) shared /= *a;
    common = shared;
  }
  return common;
}

// A bare "a.wav" has an empty parent path; "." stands for it as a folder that Absolute can
// resolve.
fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

}  // namespace

// Entries must be lower case and begin with the dot, since IsAudioFileName looks up a lower-cased
// extension.
const std::vector<std::string>& AudioSuffixes() {
  static const std::vector<std::string> suffixes = {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus",
                                                    ".mp3", ".aif",  ".aiff", ".aifc", ".au",  ".snd",
                                                    ".caf", ".w64",  ".rf64", ".voc"};
  return suffixes;
}

bool IsAudioFileName(const std::string& path) {
  std::string suffix = fs::path(path).extension().string();
  // std::tolower is undefined for negative values, which the bytes of a non-ASCII name can be as
  // plain char; hence the unsigned parameter.
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::vector<std::string>& all = AudioSuffixes();
  return std::find(all.begin(), all.end(), suffix) != all.end();
}

// A single folder or pattern is a batch even if it holds one recording, so the answer does not
// hang on what is found. One listed path alone is not a batch.
bool IsBatch(const std::vector<std::string>& inputs, const std::vector<std::string>& listed) {
  if (inputs.size() + listed.size() > 1) return true;
  return std::any_of(inputs.begin(), inputs.end(), [](const std::string& input) {
    std::error_code error;
    return fs::is_directory(input, error) || (!fs::exists(input, error) && HasMagic(input));
  });
}

JobPlan PlanJobs(const std::vector<std::string>& inputs, const std::vector<std::string>& listed,
                 const PlanSettings& settings) {
  JobPlan plan;
  plan.batch = IsBatch(inputs, listed);
  std::vector<Found> found;
  bool standardInput = false;
  for (const std::string& input : inputs) {
    const fs::path path(input);
    std::error_code error;
    // Compared before the disk is looked at, so a file of that very name needs another spelling,
    // such as "./" in front.
    if (settings.standardInput && input == kStandardInput) {
      // Read whole before the work; its outputs have no folder of their own.
      if (settings.outputFolder.empty() && !settings.toStandardOutput) {
        plan.refused.emplace_back(input, "standard input (-) needs -o DIR (or -o - for standard output)");
      } else if (standardInput) {
        plan.refused.emplace_back(input, "standard input (-) is named twice");
      } else {
        standardInput = true;
        found.push_back({path, fs::path(".")});
      }
      continue;
    }
    if (settings.outputFolder.empty() && !settings.toStandardOutput && fs::exists(path, error) &&
        !fs::is_directory(path, error)) {
      // /dev/stdin (a pipe, or a file by redirection), /proc/self/fd/N, a
      // FIFO: their folders are no place for outputs (/dev/stdin.json).
      const fs::path named = Absolute(path);
      auto part = named.begin();
      if (part != named.end()) ++part;  // past the root
      const std::string top = part != named.end() ? part->string() : std::string();
      const bool regular = fs::is_regular_file(path, error);
      // Both tests are needed: a FIFO in an ordinary folder is not regular, while /dev/stdin
      // redirected from a file is regular.
      if (!regular || top == "dev" || top == "proc") {
        plan.refused.emplace_back(input, input + ": its outputs cannot go beside it (" +
                                             (regular ? "in /" + top : std::string("not a regular file")) +
                                             "): name an output folder with -o");
        continue;
      }
    }
    if (fs::is_directory(path, error)) {
      // If the search refused something, that entry already explains the empty result and no error
      // is added.
      const std::size_t refusedBefore = plan.refused.size();
      const std::vector<fs::path> files = AudioFilesOf(path, settings.recursive, plan.refused);
      if (files.empty() && plan.refused.size() == refusedBefore) {
        // Without --recursive, say where the audio files are.
        Refusals deeperRefused;
        const std::size_t deeper = settings.recursive ? 0 : AudioFilesOf(path, true, deeperRefused).size();
        plan.errors.push_back(input + ": the folder holds no audio files" +
                              (deeper > 0 ? "; its subfolders hold " + std::to_string(deeper) +
                                                " (add -r to transcribe them)"
                                          : std::string()));
      }
      for (const fs::path& file : files) found.push_back({file, path});
    } else if (fs::exists(path, error) || fs::is_symlink(fs::symlink_status(path, error))) {
      // A file named outright is taken whatever its suffix. A dangling link comes here too, as a
      // recording and not as a missing file.
      found.push_back({path, FolderOf(path)});
    } else if (HasMagic(input)) {
      std::vector<std::string> parts;
      fs::path root;
      Pattern(input, parts, root);
      std::vector<fs::path> matches;
      Expand(root, parts, 0, matches);
      const std::size_t before = found.size();
      const std::size_t refusedBefore = plan.refused.size();
      for (const fs::path& match : matches) {
        std::error_code kind;
        if (fs::is_directory(match, kind)) {
          for (const fs::path& file : AudioFilesOf(match, true, plan.refused)) found.push_back({file, root});
        } else if (IsAudioFileName(match.string())) {
          found.push_back({match, root.empty() ? fs::path(".") : root});
        }
      }
      if (found.size() == before && plan.refused.size() == refusedBefore) {
        plan.errors.push_back(input + ": no file matches");
      }
    } else {
      plan.errors.push_back(input + ": no such file or folder");
    }
  }
  for (const std::string& path : listed) {
    // Blank lines are skipped. Other entries are taken literally: wildcards are not expanded and
    // nothing checks here that the file exists.
    if (path.find_first_not_of(" \t\r") != std::string::npos) found.push_back({path, FolderOf(path)});
  }
  if (found.empty()) return plan;

  // Every input by its name and, where it exists, by its file's identity.
  std::map<std::string, std::string> inputKeys;
  std::map<std::pair<dev_t, ino_t>, std::string> inputFiles;
  // All inputs are entered before the first output is checked, so a recording's output cannot
  // replace an input that comes later in the list.
  for (const Found& f : found) {
    const std::string input = f.file.string();
    if (settings.standardInput && input == kStandardInput) continue;
    inputKeys.emplace(FileKey(input), input);
    if (const auto identity = FileIdentity(input)) inputFiles.emplace(*identity, input);
  }
  // The input that a path (whose FileKey is `key`) names by any name, or null.
  const auto inputAt = [&](const std::string& path, const std::string& key) -> const std::string* {
    // The key also finds an input that is not on disk; the identity finds a hard link, whose key
    // differs.
    if (const auto named = inputKeys.find(key); named != inputKeys.end()) return &named->second;
    const auto identity = FileIdentity(path);
    const auto file = identity ? inputFiles.find(*identity) : inputFiles.end();
    return file != inputFiles.end() ? &file->second : nullptr;
  };
  const std::string summaryKey = settings.summary.empty() ? std::string() : FileKey(settings.summary);
  if (!settings.summary.empty()) {
    // This clash stops the whole run, whereas a clash of one recording's output refuses that
    // recording only.
    if (const std::string* input = inputAt(settings.summary, summaryKey)) {
      throw InputError(settings.summary + ": the run's " + settings.summaryName + " would replace the input " + *input);
    }
  }

  if (!settings.name.empty()) {
    const std::string& name = settings.name;
    if (plan.batch || found.size() != 1) throw InputError("--name: names the outputs of one recording");
    // The name becomes the last component of the stem, so a slash or ".." would put the outputs in
    // another folder.
    if (name == "." || name == ".." || name.find('/') != std::string::npos) {
      throw InputError("--name: '" + name + "' is not a file name");
    }
  }
  std::vector<fs::path> roots;
  for (const Found& f : found) roots.push_back(Absolute(f.root));
  // The base decides how much of a path the job names keep: a/x.wav alone is named "x", while
  // a/x.wav with b/x.wav gives "a/x" and "b/x".
  const fs::path base = CommonFolder(roots);
  std::set<fs::path> seen;
  std::map<fs::path, std::string> owners;      // a stem's first recording
  std::map<std::string, std::string> outputs;  // the outputs of the recordings kept: their input
  for (const Found& f : found) {
    const fs::path absolute = Absolute(f.file);
    // The first mention wins: "a.wav" and "./a.wav" make one job, with no refusal for the second.
    if (!seen.insert(absolute).second) continue;
    PlannedJob job;
    job.input = f.file.string();
    const bool stream = settings.standardInput && job.input == kStandardInput;
    const fs::path relative = absolute.lexically_relative(base);
    job.name = !settings.name.empty() ? (relative.parent_path() / settings.name).string()
               : stream               ? std::string("stdin")
                                      : (relative.parent_path() / relative.stem()).string();
    // With an output folder "out" the job "a/x" writes to out/a/x plus a suffix, mirroring the
    // inputs' folders; without one the outputs go beside the recording.
    job.stem = !settings.outputFolder.empty()
                   ? (fs::path(settings.outputFolder) / job.name).string()
                   : (FolderOf(f.file) / (settings.name.empty() ? f.file.stem() : fs::path(settings.name))).string();
    // song.wav and song.flac in one folder share the stem "song": the first found keeps it and the
    // second is refused.
    const auto owner = owners.find(Absolute(job.stem));
    std::string clash;
    if (owner != owners.end()) clash = ": its outputs would replace those of " + owner->second;
    std::vector<std::string> keys;
    for (const std::string& suffix : settings.suffixes) {
      if (!clash.empty()) break;
      const std::string output = job.stem + suffix;
      const std::string key = FileKey(output);
      // Different stems can still meet in one file: where folder l is a link to d, l/y.json and
      // d/y.json have the same key.
      const auto earlier = outputs.find(key);
      if (const std::string* input = inputAt(output, key)) {
        clash = ": its output " + output + " would replace the input " + *input;
      } else if (earlier != outputs.end()) {
        clash = ": its output " + output + " would replace that of " + earlier->second;
      } else if (key == summaryKey) {
        clash = ": its output " + output + " would replace the run's " + settings.summaryName;
      }
      keys.push_back(key);
    }
    if (!clash.empty()) {
      plan.refused.emplace_back(job.input, job.input + clash);
      continue;
    }
    // Recorded only once every suffix has passed, so a refused recording reserves nothing. The job
    // is moved last because its input is still read here.
    owners.emplace(Absolute(job.stem), job.input);
    for (const std::string& key : keys) outputs.emplace(key, job.input);
    plan.jobs.push_back(std::move(job));
  }
  return plan;
}

}  // namespace korimbal::transcription
