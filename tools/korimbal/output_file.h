// Outputs are written under a temporary name beside their final one and
// renamed only when complete, so a failed run never leaves a half-written
// file.
#pragma once

#include <string>

namespace korimbal::cli {

class OutputFile {
 public:
  explicit OutputFile(std::string finalPath);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Where to write the contents.
  const std::string& temporaryPath() const { return temporary_; }
  const std::string& finalPath() const { return final_; }

  // Renames the temporary file to the final name. Throws OutputError.
  void Commit();

 private:
  std::string final_;
  std::string temporary_;
  bool committed_ = false;
};

// Throws OutputError unless `folder` exists (creating it if needed) and a
// file can be created in it.
void EnsureWritableFolder(const std::string& folder);

}  // namespace korimbal::cli
