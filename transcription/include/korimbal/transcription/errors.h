// The errors of the transcription engine. Every message names the file (or
// the option) and the problem, so that a front end can show it as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace korimbal::transcription {

// A problem with what the user gave: a file, a format, an option value.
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

}  // namespace korimbal::transcription
