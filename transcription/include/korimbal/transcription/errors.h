// The errors of the transcription engine. Every message names the file (or
// the option) and the problem, so that a front end can show it as it is.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace korimbal::transcription {

// A problem with what the user gave: a file, a format, an option value.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An output that cannot be written (folder missing, disk full); also the
// user's to mend. Where the system said why, code() is its errno value (the
// message names it too) and path() the file, so that a front end can raise
// its own kind of error (Python's FileNotFoundError, PermissionError...).
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& message, std::string path = {}, int code = 0)
      : std::runtime_error(message), path_(std::move(path)), code_(code) {}
  const std::string& path() const { return path_; }
  int code() const { return code_; }

 private:
  std::string path_;
  int code_ = 0;
};

// A library call that refused or failed where it should not.
class InternalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace korimbal::transcription
