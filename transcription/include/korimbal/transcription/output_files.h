// The atomic-output protocol of every front end: outputs are written under a
// temporary name and put in place only when complete, so a failed or
// interrupted run never leaves a half-written file.
//
// A regular file (or a name that does not exist yet) is replaced by renaming
// a temporary file beside it; a symbolic link is followed, so the file it
// names is replaced and the link stays. Anything else (a device such as
// /dev/null, a FIFO, standard output as /dev/stdout) is never replaced: the
// finished contents are written into it. While
// a temporary file exists, SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ
// remove it before the process ends with the signal.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korimbal::transcription {

struct OutputFormat;
struct Transcription;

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
  const std::string& temporaryPath() const { return temporary_; }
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
  std::string temporary_;
  int slot_ = -1;  // the signal handler's record of the temporary file
  bool committed_ = false;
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
// behind when one fails. `inputs` are the run's recordings, never to be
// replaced; `partSuffix` as for OutputFile. Throws OutputError.
void WriteOutputs(const Transcription& transcription, const std::string& stem,
                  const std::vector<const OutputFormat*>& formats, const std::vector<std::string>& inputs,
                  const std::string& partSuffix = {});

}  // namespace korimbal::transcription
