#include "korimbal/transcription/job_plan.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace korimbal::transcription {
namespace {

namespace fs = std::filesystem;

bool HasMagic(const std::string& text) { return text.find_first_of("*?[") != std::string::npos; }

// A file found, and the folder its place is mirrored from.
struct Found {
  fs::path file;
  fs::path root;
};

// The audio files of a folder in name order, with every subfolder's where
// `recursive`; folders that cannot be read are reported and left out.
std::vector<fs::path> AudioFilesOf(const fs::path& folder, bool recursive, std::vector<std::string>& errors) {
  std::vector<fs::path> found;
  std::error_code error;
  const auto take = [&](const fs::directory_entry& entry) {
    std::error_code ignored;  // a dangling link is no file
    if (entry.is_regular_file(ignored) && IsAudioFileName(entry.path().string())) found.push_back(entry.path());
  };
  if (recursive) {
    fs::recursive_directory_iterator it(folder, error), end;
    if (error) errors.push_back(folder.string() + ": cannot read the folder: " + error.message());
    for (; !error && it != end; it.increment(error)) {
      std::error_code kind;
      if (it->is_directory(kind)) {
        // A subfolder that cannot be read is reported, and the rest goes on.
        std::error_code probe;
        fs::directory_iterator look(it->path(), probe);
        if (probe) {
          errors.push_back(it->path().string() + ": cannot read the folder: " + probe.message());
          it.disable_recursion_pending();
        }
        continue;
      }
      take(*it);
    }
    if (error) errors.push_back(folder.string() + ": cannot read the folder: " + error.message());
  } else {
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) take(*it);
    if (error) errors.push_back(folder.string() + ": cannot read the folder: " + error.message());
  }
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
  if (!HasMagic(part)) {
    if (fs::exists(base / part, error)) Expand(base / part, parts, i + 1, out);
    return;
  }
  std::vector<fs::path> matches;
  for (fs::directory_iterator it(here, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (fnmatch(part.c_str(), name.c_str(), FNM_PERIOD) == 0) matches.push_back(base / name);
  }
  std::sort(matches.begin(), matches.end());
  for (const fs::path& match : matches) {
    std::error_code kind;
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

fs::path Absolute(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return (error ? path : absolute).lexically_normal();
}

// The deepest folder that holds every one of the (absolute) folders.
fs::path CommonFolder(const std::vector<fs::path>& folders) {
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

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

}  // namespace

const std::vector<std::string>& AudioSuffixes() {
  static const std::vector<std::string> suffixes = {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus",
                                                    ".mp3", ".aif",  ".aiff", ".aifc", ".au",  ".snd",
                                                    ".caf", ".w64",  ".rf64", ".voc"};
  return suffixes;
}

bool IsAudioFileName(const std::string& path) {
  std::string suffix = fs::path(path).extension().string();
  std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::vector<std::string>& all = AudioSuffixes();
  return std::find(all.begin(), all.end(), suffix) != all.end();
}

JobPlan PlanJobs(const std::vector<std::string>& inputs, const std::vector<std::string>& listed,
                 const PlanSettings& settings) {
  JobPlan plan;
  plan.batch = inputs.size() + listed.size() > 1;
  std::vector<Found> found;
  for (const std::string& input : inputs) {
    const fs::path path(input);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      plan.batch = true;
      const std::vector<fs::path> files = AudioFilesOf(path, settings.recursive, plan.errors);
      if (files.empty()) plan.errors.push_back(input + ": the folder holds no audio files");
      for (const fs::path& file : files) found.push_back({file, path});
    } else if (fs::exists(path, error) || fs::is_symlink(fs::symlink_status(path, error))) {
      found.push_back({path, FolderOf(path)});
    } else if (HasMagic(input)) {
      plan.batch = true;
      std::vector<std::string> parts;
      fs::path root;
      Pattern(input, parts, root);
      std::vector<fs::path> matches;
      Expand(root, parts, 0, matches);
      size_t before = found.size();
      for (const fs::path& match : matches) {
        std::error_code kind;
        if (fs::is_directory(match, kind)) {
          for (const fs::path& file : AudioFilesOf(match, true, plan.errors)) found.push_back({file, root});
        } else if (IsAudioFileName(match.string())) {
          found.push_back({match, root.empty() ? fs::path(".") : root});
        }
      }
      if (found.size() == before) plan.errors.push_back(input + ": no file matches");
    } else {
      plan.errors.push_back(input + ": no such file or folder");
    }
  }
  for (const std::string& path : listed) {
    if (path.find_first_not_of(" \t\r") != std::string::npos) found.push_back({path, FolderOf(path)});
  }
  if (found.empty()) return plan;

  std::vector<fs::path> roots;
  for (const Found& f : found) roots.push_back(Absolute(f.root));
  const fs::path base = CommonFolder(roots);
  std::set<fs::path> seen;
  std::map<fs::path, std::string> owners;  // a stem's first recording
  for (const Found& f : found) {
    const fs::path absolute = Absolute(f.file);
    if (!seen.insert(absolute).second) continue;
    PlannedJob job;
    job.input = f.file.string();
    const fs::path relative = absolute.lexically_relative(base);
    job.name = (relative.parent_path() / relative.stem()).string();
    job.stem = settings.outputFolder.empty() ? (FolderOf(f.file) / f.file.stem()).string()
                                             : (fs::path(settings.outputFolder) / job.name).string();
    const auto [owner, fresh] = owners.emplace(Absolute(job.stem), job.input);
    if (!fresh) {
      plan.refused.emplace_back(job.input, job.input + ": its outputs would replace those of " + owner->second);
      continue;
    }
    plan.jobs.push_back(std::move(job));
  }
  return plan;
}

}  // namespace korimbal::transcription
