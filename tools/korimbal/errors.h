// The errors the command line reports, one line on standard error each, and
// the exit codes they map to.
#pragma once

#include "korimbal/transcription/errors.h"

namespace korimbal::cli {

using transcription::InputError;     // exit 1: a file, a format, an option value
using transcription::InternalError;  // exit 2
using transcription::OutputError;    // exit 1: an output that cannot be written

inline constexpr int kExitDone = 0;
inline constexpr int kExitBadInput = 1;  // a missing or unreadable file, bad options
inline constexpr int kExitInternal = 2;  // anything the user cannot mend

}  // namespace korimbal::cli
