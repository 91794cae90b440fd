#include "korimbal/transcription/output_files.h"

#include "worker_pool.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
// its terminal or its reader gone. (SIGXFSZ is ignored: a write past the
// file size limit fails instead.)
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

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
  const bool ok = CopyAll(in, to) == CopyResult::Done;
  const int saved = errno;
  close(in);
  errno = saved;
  return ok;
}

// Every output holds its temporary file open (for its lock) until it is in
// place: a batch of --jobs 128 in seven formats holds a thousand at once,
// the default soft limit. The hard limit is the one that counts.
void RaiseOpenFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

// NAME.part-PID-N: the PID, or 0 when the name is not one of ours.
pid_t TemporaryOwner(const std::string& name) {
  // From the end: N digits, '-', PID digits, ".part-".
  const auto digitsBefore = [&](std::size_t end) {
    std::size_t start = end;
    while (start > 0 && end - start < 10 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    return start;
  };
  const std::size_t n = digitsBefore(name.size());
  if (n == name.size() || n == 0 || name[n - 1] != '-') return 0;
  const std::size_t pid = digitsBefore(n - 1);
  const std::string kPart = ".part-";
  if (pid == n - 1 || pid < kPart.size() || name.compare(pid - kPart.size(), kPart.size(), kPart) != 0) return 0;
  const long long value = std::stoll(name.substr(pid, n - 1 - pid));
  return value > 0 && value <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(value) : 0;
}

}  // namespace

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

CopyResult CopyAll(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return CopyResult::ReadFailed;
    if (got == 0) return CopyResult::Done;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return CopyResult::WriteFailed;
      done += put;
    }
  }
}

void FailWritesPastTheFileSizeLimit() {
  struct sigaction old {};
  if (sigaction(SIGXFSZ, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 &&
      old.sa_handler == SIG_DFL) {
    std::signal(SIGXFSZ, SIG_IGN);
  }
}

void SweepLeftovers(const std::string& folder) {
  namespace fs = std::filesystem;
  static std::mutex mutex;
  static std::set<std::string> swept;
  std::error_code error;
  const std::string key = fs::weakly_canonical(fs::absolute(folder, error), error).string();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(key).second) return;
  }
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const fs::path path = entries->path();
    const pid_t owner = TemporaryOwner(path.filename().string());
    // Ours, or of a process that lives on this machine: in use (it may not
    // hold its lock yet).
    if (owner == 0 || owner == getpid() || kill(owner, 0) == 0 || errno == EPERM) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    // Free of its lock, a regular file, and still the one of that name.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
      unlink(path.c_str());
    }
    close(fd);
  }
}

TemporaryFile::TemporaryFile(const std::string& near, bool inTemporaryFolder, const std::string& name,
                             const std::string& partSuffix) {
  namespace fs = std::filesystem;
  RaiseOpenFileLimit();
  path_ = TemporaryName(near, inTemporaryFolder, inTemporaryFolder ? std::string() : partSuffix);
  const fs::path folder = fs::path(path_).parent_path();
  SweepLeftovers(folder.empty() ? std::string(".") : folder.string());
  // The name is registered before the file exists, so that no signal can
  // come between the two and leave the file behind. A part of a fixed name
  // is another try's to write over.
  slot_ = RegisterTemporary(path_);
  const int exclusive = partSuffix.empty() || inTemporaryFolder ? O_EXCL : O_TRUNC;
  fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | exclusive | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int code = errno;
    UnregisterTemporary(slot_);
    kept_ = true;  // nothing of ours to remove
    throw OutputError(name + ": cannot write: " +
                          (inTemporaryFolder ? "no temporary file in " + folder.string() + ": "
                                             : std::string()) +
                          std::strerror(code),
                      name, code);
  }
  flock(fd_, LOCK_EX);
}

TemporaryFile::~TemporaryFile() {
  if (!kept_) unlink(path_.c_str());
  UnregisterTemporary(slot_);
  if (fd_ >= 0) close(fd_);
}

void TemporaryFile::Keep() {
  kept_ = true;
  UnregisterTemporary(slot_);
  slot_ = -1;
}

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
  temporary_ = std::make_unique<TemporaryFile>(renamed_, special_, final_, partSuffix);
}

OutputFile::~OutputFile() = default;

void OutputFile::Write(const std::function<void(const std::string& path)>& writer) const {
  const std::string& temporary = temporary_->path();
  try {
    writer(temporary);
  } catch (const OutputError& e) {
    throw OutputError(Replaced(e.what(), temporary, final_), final_, e.code());
  }
}

void OutputFile::Commit() {
  const std::string& temporary = temporary_->path();
  if (!special_) {
    std::error_code error;
    std::filesystem::rename(temporary, renamed_, error);
    if (error) throw OutputError(final_ + ": cannot write: " + error.message(), final_, error.value());
    temporary_->Keep();
  } else {
    // Written into, as a shell's redirection would; a FIFO waits here for
    // its reader.
    const int fd = open(final_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw OutputError(final_ + ": cannot write: " + ErrnoText(), final_, errno);
    const bool copied = CopyInto(temporary, fd);
    const int reason = errno;
    const bool closed = close(fd) == 0;
    if (!copied || !closed) {
      const int code = copied ? errno : reason;
      throw OutputError(final_ + ": cannot write: " + std::strerror(code), final_, code);
    }
    unlink(temporary.c_str());
    temporary_->Keep();
  }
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
  // Side by side on the pool of the work that calls (a transcriber's), one
  // after the other elsewhere: no threads of their own.
  const int together = WorkerPool::Current() != nullptr ? static_cast<int>(formats.size()) : 1;
  ForEachTogether(together, formats.size(), [&](std::size_t i) {
    outputs[i]->Write([&](const std::string& path) { formats[i]->write(path, transcription); });
  });
  CommitTogether(all);
}

}  // namespace korimbal::transcription
