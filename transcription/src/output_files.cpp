#include "korimbal/transcription/output_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/formats.h"

namespace korimbal::transcription {
namespace {

// The temporary files that exist right now, for the signal handler, which
// may read only lock-free atomics and fixed storage.
// Enough for every output of the most recordings transcribed at once
// (--jobs 128, seven formats each) and the summary; untouched slots cost no
// memory.
constexpr int kSlots = 1024;
struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
TemporarySlot gTemporaries[kSlots];

// Those that end a process writing its outputs: interrupted, told to stop,
// its terminal or its reader gone, a file size limit passed.
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

extern "C" void RemoveTemporariesAndResignal(int signal) {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.state.load(std::memory_order_acquire) == 2) unlink(slot.path);
  }
  // SA_RESETHAND has restored the default action: the signal raised again
  // ends the process as it would have without the handler.
  raise(signal);
}

// Installed once, and only for signals whose action is still the default: a
// signal ignored by the caller (nohup) stays ignored.
void InstallSignalHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndResignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanedSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESETHAND;
    for (int signal : kCleanedSignals) {
      struct sigaction old {};
      if (sigaction(signal, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      sigaction(signal, &action, nullptr);
    }
  });
}

// The slot that now records `path`, or -1 when none is free or the path is
// too long to be a file name anyway.
int RegisterTemporary(const std::string& path) {
  InstallSignalHandlers();
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (gTemporaries[i].state.compare_exchange_strong(expected, 1)) {
      std::memcpy(gTemporaries[i].path, path.c_str(), path.size() + 1);
      gTemporaries[i].state.store(2, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnregisterTemporary(int slot) {
  if (slot >= 0) gTemporaries[slot].state.store(0, std::memory_order_release);
}

// ".part-PID-N": unique among the process's temporary files.
std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  return ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// A temporary name for `finalPath`: beside it, the name cut short enough
// that the suffix fits a file name (NAME_MAX, 255 bytes); in the system's
// temporary folder for an output that is not a regular file.
std::string TemporaryName(const std::string& finalPath, bool special, const std::string& partSuffix) {
  namespace fs = std::filesystem;
  const std::string suffix = partSuffix.empty() ? UniqueSuffix() : partSuffix;
  if (special) {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error);
    return ((error ? fs::path("/tmp") : folder) / ("korimbal" + suffix)).string();
  }
  const fs::path path(finalPath);
  constexpr std::size_t kNameMax = 255;
  const std::string name = path.filename().string().substr(0, kNameMax - suffix.size());
  return (path.parent_path() / (name + suffix)).string();
}

std::string ErrnoText() { return std::strerror(errno); }

// Copies the whole file `from` into the open descriptor `to`; false with
// errno set on a failure.
bool CopyInto(const std::string& from, int to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  const int saved = errno;
  close(in);
  errno = saved;
  return ok;
}

}  // namespace

OutputFile::OutputFile(std::string finalPath, const std::vector<std::string>& inputs,
                       const std::string& partSuffix)
    : final_(std::move(finalPath)) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(final_).parent_path();
  std::error_code error;
  if (!parent.empty() && !fs::is_directory(parent, error)) {
    throw OutputError(final_ + ": cannot write: the folder " + parent.string() + " does not exist", final_,
                      ENOENT);
  }
  const fs::file_status status = fs::status(final_, error);
  if (fs::is_directory(status)) throw OutputError(final_ + ": cannot write: is a folder", final_, EISDIR);
  for (const std::string& input : inputs) {
    if (fs::equivalent(input, final_, error)) {
      throw OutputError(final_ + ": the output would replace the input " + input);
    }
  }
  special_ = fs::exists(status) && !fs::is_regular_file(status);
  renamed_ = final_;
  if (!special_ && fs::is_symlink(fs::symlink_status(final_, error))) {
    const fs::path target = fs::canonical(final_, error);
    if (!error) renamed_ = target.string();
  }
  temporary_ = TemporaryName(renamed_, special_, special_ ? std::string() : partSuffix);
  // The name is registered before the file exists, so that no signal can
  // come between the two and leave the file behind. A part of a fixed name
  // is another try's to write over.
  slot_ = RegisterTemporary(temporary_);
  const int exclusive = partSuffix.empty() || special_ ? O_EXCL : O_TRUNC;
  const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | exclusive | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    UnregisterTemporary(slot_);
    committed_ = true;  // nothing of ours to remove
    throw OutputError(final_ + ": cannot write: " +
                          (special_ ? "no temporary file in " + fs::path(temporary_).parent_path().string() +
                                          ": "
                                    : std::string()) +
                          std::strerror(code),
                      final_, code);
  }
  close(fd);
}

OutputFile::~OutputFile() {
  if (!committed_) unlink(temporary_.c_str());
  UnregisterTemporary(slot_);
}

void OutputFile::Write(const std::function<void(const std::string& path)>& writer) const {
  try {
    writer(temporary_);
  } catch (const OutputError& e) {
    std::string message = e.what();
    for (std::size_t at = message.find(temporary_); at != std::string::npos;
         at = message.find(temporary_, at + final_.size())) {
      message.replace(at, temporary_.size(), final_);
    }
    throw OutputError(message, final_, e.code());
  }
}

void OutputFile::Commit() {
  if (!special_) {
    std::error_code error;
    std::filesystem::rename(temporary_, renamed_, error);
    if (error) throw OutputError(final_ + ": cannot write: " + error.message(), final_, error.value());
  } else {
    // Written into, as a shell's redirection would; a FIFO waits here for
    // its reader.
    const int fd = open(final_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw OutputError(final_ + ": cannot write: " + ErrnoText(), final_, errno);
    const bool copied = CopyInto(temporary_, fd);
    const int reason = errno;
    const bool closed = close(fd) == 0;
    if (!copied || !closed) {
      const int code = copied ? errno : reason;
      throw OutputError(final_ + ": cannot write: " + std::strerror(code), final_, code);
    }
    unlink(temporary_.c_str());
  }
  committed_ = true;
  UnregisterTemporary(slot_);
  slot_ = -1;
}

void CommitTogether(const std::vector<OutputFile*>& outputs) {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, signal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &held, &before);
  try {
    for (OutputFile* output : outputs) output->Commit();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void EnsureWritableFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(folder, error)) fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) {
    throw OutputError(folder + ": cannot create the output folder" +
                      (error ? ": " + error.message() : std::string()));
  }
  const std::string probe = (fs::path(folder) / (".korimbal-probe" + UniqueSuffix())).string();
  {
    std::ofstream out(probe);
    if (!out) throw OutputError(folder + ": the output folder is not writable");
  }
  fs::remove(probe, error);
}

}  // namespace korimbal::transcription

namespace korimbal::transcription {

std::string OutputPath(const std::string& stem, const OutputFormat& format) { return stem + format.suffix; }

void WriteOutputs(const Transcription& transcription, const std::string& stem,
                  const std::vector<const OutputFormat*>& formats, const std::vector<std::string>& inputs,
                  const std::string& partSuffix) {
  std::vector<std::unique_ptr<OutputFile>> outputs;
  std::vector<OutputFile*> all;
  for (const OutputFormat* format : formats) {
    outputs.push_back(std::make_unique<OutputFile>(OutputPath(stem, *format), inputs, partSuffix));
    all.push_back(outputs.back().get());
  }
  for (size_t i = 0; i < formats.size(); ++i) {
    outputs[i]->Write([&](const std::string& path) { formats[i]->write(path, transcription); });
  }
  CommitTogether(all);
}

}  // namespace korimbal::transcription
