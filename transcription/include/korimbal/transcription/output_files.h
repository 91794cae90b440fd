// The atomic-output protocol of every front end: outputs are written under a
// temporary name and put in place only when complete, so a failed or
// interrupted run never leaves a half-written file.
//
// A regular file (or a name that does not exist yet) is replaced by renaming
// a temporary file beside it; a symbolic link is followed, so the file it
// names is replaced and the link stays. Anything else (a device such as
// /dev/null, a FIFO, standard output as /dev/stdout) is never replaced: the
// finished contents are written into it. While
// a temporary file exists, SIGINT, SIGTERM, SIGHUP and SIGPIPE remove it
// before the process ends with the signal. A temporary file is locked
// (flock) while its process lives, so that a later run removes those that
// a killed one (SIGKILL, a crash) left, and only those.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korimbal::transcription {

struct OutputFormat;
struct Transcription;

// A file of our own under a name of its own: created new (PATH.part-PID-N
// beside `near`, or korimbal.part-PID-N in the system's temporary folder;
// PATH + partSuffix, written over, where a suffix is given), locked, removed
// by the signals above and by the destructor unless kept.
class TemporaryFile {
 public:
  // Throws OutputError naming `name` (what the file stands for) when the
  // file cannot be created.
  TemporaryFile(const std::string& near, bool inTemporaryFolder, const std::string& name,
                const std::string& partSuffix = {});
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::string& path() const { return path_; }
  // The file has gone under another name (renamed) or has been removed: the
  // destructor leaves the name alone.
  void Keep();

 private:
  std::string path_;
  int fd_ = -1;    // holds the lock
  int slot_ = -1;  // the signal handler's record of the name
  bool kept_ = false;
};

// Removes the temporary files of runs that ended without removing them
// (killed, crashed) from `folder`: files named NAME.part-PID-N whose process
// is not alive on this machine and whose lock nobody holds. Each folder is
// swept once per process.
void SweepLeftovers(const std::string& folder);

// `text` with every `from` as `to` (a temporary file's name in a message as
// the name the user gave).
std::string Replaced(std::string text, const std::string& from, const std::string& to);

// Copies what remains to be read from one descriptor into another; on a
// failure errno says why.
enum class CopyResult { Done, ReadFailed, WriteFailed };
CopyResult CopyAll(int from, int to);

// A write past the file size limit (ulimit -f) fails that write with
// "File too large" instead of ending the process with SIGXFSZ, so that a
// batch fails only the file concerned. A front end calls it once at the
// start.
void FailWritesPastTheFileSizeLimit();

class OutputFile {
 public:
  // Throws OutputError when the output cannot be created (its folder is
  // missing, it is a folder) or names one of `inputs` by any name. The
  // temporary name is the final one with ".part-PID-N"; or with
  // `partSuffix`, which a process that may be killed outright gives (such
  // as ".part-batch-TOKEN"), so that its next try writes over the part and
  // another process can find it.
  explicit OutputFile(std::string finalPath, const std::vector<std::string>& inputs = {},
                      const std::string& partSuffix = {});
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Where to write the contents.
  const std::string& temporaryPath() const { return temporary_->path(); }
  const std::string& finalPath() const { return final_; }

  // Runs writer(temporaryPath()); an OutputError it throws names the final
  // path instead of the temporary one.
  void Write(const std::function<void(const std::string& path)>& writer) const;

  // Puts the contents in place. Throws OutputError.
  void Commit();

 private:
  std::string final_;
  std::string renamed_;   // what the temporary file replaces: final_, links followed
  bool special_ = false;  // not a regular file: written into, never replaced
  std::unique_ptr<TemporaryFile> temporary_;
};

// Puts several outputs in place one after the other with SIGINT, SIGTERM,
// SIGHUP and SIGPIPE held back, so that an interruption cannot leave some of
// them new and the others old: the signal takes effect once all are in
// place. (Each rename is atomic; only a crash or SIGKILL between two of them
// can still mix them.) Throws OutputError.
void CommitTogether(const std::vector<OutputFile*>& outputs);

// Throws OutputError unless `folder` exists (creating it if needed) and a
// file can be created in it.
void EnsureWritableFolder(const std::string& folder);

// Where an output of a given format goes: the stem (the path without the
// formats' suffixes) and the format's suffix.
std::string OutputPath(const std::string& stem, const OutputFormat& format);

// The transcription in each format at OutputPath(stem, format): every output
// under its temporary name, then all put in place together; none is left
// behind when one fails. The formats are written side by side where the
// caller runs on a transcriber's threads (Transcriber::ForEach). `inputs`
// are the run's recordings, never to be replaced; `partSuffix` as for
// OutputFile. Throws OutputError.
void WriteOutputs(const Transcription& transcription, const std::string& stem,
                  const std::vector<const OutputFormat*>& formats, const std::vector<std::string>& inputs,
                  const std::string& partSuffix = {});

}  // namespace korimbal::transcription
