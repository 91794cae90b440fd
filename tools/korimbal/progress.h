// A progress bar on standard error, drawn only when it is a terminal, and
// always one line that fits the terminal's width.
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

// The columns of the terminal on fd (TIOCGWINSZ), else $COLUMNS, else 80.
int TerminalColumns(int fd);

// One line of the bar, "label [#####.....]  42%  0:12 elapsed, 0:17 left",
// of at most columns - 1 characters, so that no terminal wraps it: in a
// narrow one the times go first, then the label is cut, then the bar.
std::string ProgressLine(const std::string& label, double fraction, double elapsedSeconds,
                         double remainingSeconds, int columns);

}  // namespace korimbal::cli
