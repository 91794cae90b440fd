#include "file_writing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "korimbal/transcription/errors.h"
#include "korimbal/transcription/writers.h"

namespace korimbal::transcription {
namespace {

[[noreturn]] void Refuse(const std::string& path, int code) {
  // A failure that set no errno (a short write without a reason) still
  // names itself.
  const std::string reason = code != 0 ? std::strerror(code) : "write error";
  throw OutputError(path + ": cannot write: " + reason, path, code);
}

}  // namespace

void WriteFileBytes(const std::string& path, const void* data, std::size_t size) {
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) Refuse(path, errno);
  errno = 0;
  if (size > 0 && std::fwrite(data, 1, size, file.get()) != size) Refuse(path, errno);
  errno = 0;
  // The disk's refusal of buffered bytes comes with the flush or the close.
  if (std::fflush(file.get()) != 0) Refuse(path, errno);
  errno = 0;
  if (std::fclose(file.release()) != 0) Refuse(path, errno);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  WriteFileBytes(path, text.data(), text.size());
}

}  // namespace korimbal::transcription
