// The errors the host reports: one line on standard error and an exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace korimbal::cli {

// Exit codes of the command line.
inline constexpr int kExitDone = 0;
inline constexpr int kExitBadInput = 1;  // a missing or unreadable file, bad options
inline constexpr int kExitInternal = 2;  // anything the user cannot mend

// A problem with what the user gave: a file, a format, an option value.
// The message names the file and the problem.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output that cannot be written (folder missing, disk full); also the
// user's to mend.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A library call that refused or failed where it should not.
class InternalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace korimbal::cli
