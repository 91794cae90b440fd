// Whole files written in one go, with the system's reason on failure.
#pragma once

#include <cstddef>
#include <string>

namespace korimbal::transcription {

// Writes `size` bytes to `path`, replacing it. Throws OutputError naming the
// path and the system's reason ("No space left on device"), with its errno.
void WriteFileBytes(const std::string& path, const void* data, std::size_t size);

}  // namespace korimbal::transcription
