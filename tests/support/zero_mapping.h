// A zero-filled, read-write block of address space of which only the pages
// that are touched take memory: for tests of offsets beyond the 32-bit range.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace korimbal::testing {

class ZeroMapping {
 public:
  explicit ZeroMapping(std::size_t bytes) : bytes_(bytes) {
#if defined(_WIN32)
    data_ = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = mapping == MAP_FAILED ? nullptr : mapping;
#if defined(MADV_HUGEPAGE)
    // Fewer page faults where a test reads the whole block.
    if (data_ != nullptr) ::madvise(data_, bytes, MADV_HUGEPAGE);
#endif
#endif
  }
  ~ZeroMapping() {
    if (data_ == nullptr) return;
#if defined(_WIN32)
    ::VirtualFree(data_, 0, MEM_RELEASE);
#else
    ::munmap(data_, bytes_);
#endif
  }
  ZeroMapping(const ZeroMapping&) = delete;
  ZeroMapping& operator=(const ZeroMapping&) = delete;

  // The block, or nullptr when the address space cannot be had.
  void* data() const { return data_; }

 private:
  std::size_t bytes_;
  void* data_ = nullptr;
};

}  // namespace korimbal::testing
