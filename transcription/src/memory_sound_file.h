// A sound file in memory, read or written by libsndfile through its virtual
// I/O: the bytes of a Python file object, the page's embedded recording.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace korimbal::transcription {

struct MemorySoundFile {
  std::string bytes;
  sf_count_t at = 0;

  // The callbacks, `user` a MemorySoundFile that outlives the SNDFILE.
  static SF_VIRTUAL_IO Io() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<sf_count_t>(Of(user).bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* user) {
      MemorySoundFile& f = Of(user);
      const sf_count_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? f.at
                                                   : static_cast<sf_count_t>(f.bytes.size());
      f.at = std::max<sf_count_t>(0, base + offset);
      return f.at;
    };
    io.read = [](void* to, sf_count_t count, void* user) {
      MemorySoundFile& f = Of(user);
      const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(f.bytes.size()) - f.at, 0, count);
      if (n > 0) std::memcpy(to, f.bytes.data() + f.at, static_cast<std::size_t>(n));
      f.at += n;
      return n;
    };
    io.write = [](const void* from, sf_count_t count, void* user) {
      MemorySoundFile& f = Of(user);
      const auto end = static_cast<std::size_t>(f.at + count);
      if (f.bytes.size() < end) f.bytes.resize(end);
      std::memcpy(f.bytes.data() + f.at, from, static_cast<std::size_t>(count));
      f.at += count;
      return count;
    };
    io.tell = [](void* user) { return Of(user).at; };
    return io;
  }

 private:
  static MemorySoundFile& Of(void* user) { return *static_cast<MemorySoundFile*>(user); }
};

}  // namespace korimbal::transcription
