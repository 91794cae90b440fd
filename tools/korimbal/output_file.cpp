/*
 * Gives an output a temporary path in its own folder, moves it to its final name on Commit, and
 * deletes it on destruction otherwise. The folder check borrows the same naming for its probe
 * file.
 */
#include "output_file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "errors.h"

namespace korimbal::cli {
namespace {

// Process id and counter keep names apart between processes and calls: "a.mid" may become
// "a.mid.part-4211-0".
std::string TemporaryName(const std::string& finalPath) {
  static std::atomic<unsigned> counter{0};
  return finalPath + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

OutputFile::OutputFile(std::string finalPath)
    : final_(std::move(finalPath)), temporary_(TemporaryName(final_)) {}

OutputFile::~OutputFile() {
  if (!committed_) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
  }
}

void OutputFile::Commit() {
  std::error_code error;
  std::filesystem::rename(temporary_, final_, error);
  if (error) throw OutputError(final_ + ": cannot write: " + error.message());
  // Set only after the rename succeeded, so a failed one still leaves the destructor to delete the
  // temporary file.
  committed_ = true;
}

void EnsureWritableFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::exists(folder, error)) fs::create_directories(folder, error);
  // A plain file of that name arrives here without an error code, hence the optional reason.
  if (error || !fs::is_directory(folder, error)) {
    throw OutputError(folder + ": cannot create the output folder" +
                      (error ? ": " + error.message() : std::string()));
  }
  const std::string probe = (fs::path(folder) / TemporaryName(".korimbal-probe")).string();
  {
    std::ofstream out(probe);
    if (!out) throw OutputError(folder + ": the output folder is not writable");
  }
  fs::remove(probe, error);
}

}  // namespace korimbal::cli
