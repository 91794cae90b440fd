/*
 * Keeps one status line on standard error up to date. Progress::Update derives the remaining time
 * from the fraction and the time since construction, takes the width from TerminalColumns and lets
 * ProgressLine lay out the text, which it prints over the previous line. Finish, which the
 * destructor also runs, erases the line and ends drawing. One mutex guards the last draw time and
 * the finished flag, so threads can share an object.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korimbal::cli {
namespace {

constexpr int kMinBar = 10;
constexpr int kMaxBar = 40;

// Rounds to the nearest second. Minutes run on past an hour: 3725 s gives 62:05.
std::string Clock(double seconds) {
  const int s = static_cast<int>(seconds + 0.5);
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

// Characters as a terminal counts them: UTF-8 continuation bytes take no
// column of their own.
int Columns(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char c) { return (c & 0xC0) != 0x80; }));
}

// The first `columns` characters of text, never half a UTF-8 sequence.
std::string Cut(const std::string& text, int columns) {
  size_t end = 0;
  for (int counted = 0; end < text.size(); ++end) {
    // Stops at the first byte of the character after the last one wanted, which therefore keeps
    // its continuation bytes.
    if ((text[end] & 0xC0) != 0x80 && counted++ == columns) break;
  }
  return text.substr(0, end);
}

std::string Bar(double fraction, int width) {
  // Rounds down, so 0.99 of a 40-wide bar gives 39 marks. The fraction must already lie in 0..1.
  std::string bar(static_cast<size_t>(fraction * width), '#');
  bar.resize(static_cast<size_t>(width), '.');
  return "[" + bar + "]";
}

}  // namespace

int TerminalColumns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const int value = std::atoi(columns);
    if (value > 0) return value;
  }
  return 80;
}

std::string ProgressLine(const std::string& label, double fraction, double elapsedSeconds,
                         double remainingSeconds, int columns) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int width = std::max(columns - 1, 0);
  char percent[8];
  std::snprintf(percent, sizeof percent, " %3d%%", static_cast<int>(fraction * 100));
  const std::string times =
      "  " + Clock(elapsedSeconds) + " elapsed, " + Clock(remainingSeconds) + " left";
  const int bracketed = kMinBar + 2;

  // With the label "analysing" and times like 0:12, the full tail takes 30 columns: an 80-column
  // terminal leaves room 39, a bar of 37 plus brackets; at 50 columns room is 9, under the 12
  // needed, so the times go.
  for (const std::string& tail : {percent + times, std::string(percent)}) {
    const int room = width - Columns(tail) - Columns(label) - 1;
    if (room >= bracketed) return label + " " + Bar(fraction, std::min(room - 2, kMaxBar)) + tail;
  }
  const int labelRoom = width - Columns(percent) - bracketed - 1;
  if (labelRoom >= 4) return Cut(label, labelRoom - 1) + "~ " + Bar(fraction, kMinBar) + percent;
  const int barRoom = width - Columns(percent) - 2;
  if (barRoom >= 1) return Bar(fraction, barRoom) + percent;
  return Cut(std::string(percent + 1), width);
}

Progress::Progress(std::string label, bool quiet)
    : label_(std::move(label)),
      enabled_(!quiet && isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Update(double fraction) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Fraction 1 passes the 100 ms limit, so the full bar is not skipped.
  if (finished_ || (now - lastDraw_ < std::chrono::milliseconds(100) && fraction < 1.0)) return;
  lastDraw_ = now;
  fraction = std::clamp(fraction, 0.0, 1.0);
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // 12 s spent at 0.42 gives 12 * 0.58 / 0.42, about 17 s left.
  const double remaining = fraction > 0 ? elapsed * (1 - fraction) / fraction : 0;
  // The width is read at every draw, so a resized terminal is followed.
  const std::string line =
      ProgressLine(label_, fraction, elapsed, remaining, TerminalColumns(STDERR_FILENO));
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

void Progress::Finish() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  // Set under the lock, so an Update waiting for it cannot redraw the erased line.
  finished_ = true;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

}  // namespace korimbal::cli
