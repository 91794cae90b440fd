// A progress bar on standard error, drawn only when it is a terminal.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace korimbal::cli {

class Progress {
 public:
  // quiet or a standard error that is not a terminal: draws nothing.
  Progress(std::string label, bool quiet);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  // fraction 0..1 of the work done; safe to call from several threads.
  void Update(double fraction);
  void Finish();

 private:
  std::string label_;
  bool enabled_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::mutex mutex_;
};

}  // namespace korimbal::cli
