// Zero-filled heap memory owned by one call.
#pragma once

#include <cstddef>
#include <utility>

namespace korimbal::core {

// The allocator behind every scratch request: calloc unless a test installs
// another one (to make an allocation fail on purpose).
using ZeroedAllocator = void* (*)(std::size_t count, std::size_t size);

// Installs `allocator` (nullptr restores calloc) and returns the previous one.
ZeroedAllocator SetZeroedAllocator(ZeroedAllocator allocator) noexcept;

// count * size zero bytes, or nullptr when they cannot be had. A request for
// 0 bytes returns nullptr too; callers tell it apart by the size they asked.
void* AllocateZeroed(std::size_t count, std::size_t size) noexcept;

// Releases memory from AllocateZeroed; nullptr is allowed.
void ReleaseZeroed(void* memory) noexcept;

// count zero-filled values of T (a trivial type), released when the buffer
// goes out of scope. A buffer of 0 values is valid and holds no memory; only
// a request that could not be met leaves the buffer failed.
template <typename T>
class ScratchBuffer {
 public:
  ScratchBuffer() noexcept = default;
  explicit ScratchBuffer(std::size_t count) noexcept
      : data_(count == 0 ? nullptr : static_cast<T*>(AllocateZeroed(count, sizeof(T)))),
        size_(count) {
    if (count != 0 && data_ == nullptr) size_ = 0, failed_ = true;
  }
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ScratchBuffer(ScratchBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        failed_(std::exchange(other.failed_, false)) {}
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept {
    if (this != &other) {
      ReleaseZeroed(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      failed_ = std::exchange(other.failed_, false);
    }
    return *this;
  }
  ~ScratchBuffer() { ReleaseZeroed(data_); }

  // False when the memory could not be had.
  [[nodiscard]] bool ok() const noexcept { return !failed_; }
  [[nodiscard]] T* data() noexcept { return data_; }
  [[nodiscard]] const T* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace korimbal::core
