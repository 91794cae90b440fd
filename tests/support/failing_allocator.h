// Test support: makes the library's scratch allocations fail on purpose.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "core/scratch_buffer.h"

namespace korimbal::testing {

// While alive, the first `succeed` scratch requests are served by calloc and
// every later one fails. Not for use from several threads at once.
class FailingAllocator {
 public:
  explicit FailingAllocator(int succeed) {
    Remaining().store(succeed);
    Requests().store(0);
    previous_ = core::SetZeroedAllocator(&Allocate);
  }
  FailingAllocator(const FailingAllocator&) = delete;
  FailingAllocator& operator=(const FailingAllocator&) = delete;
  ~FailingAllocator() { core::SetZeroedAllocator(previous_); }

  // Requests seen so far, failed ones included.
  int requests() const { return Requests().load(); }

 private:
  static std::atomic<int>& Remaining() {
    static std::atomic<int> remaining{0};
    return remaining;
  }
  static std::atomic<int>& Requests() {
    static std::atomic<int> requests{0};
    return requests;
  }
  static void* Allocate(std::size_t count, std::size_t size) {
    Requests().fetch_add(1);
    if (Remaining().fetch_sub(1) <= 0) return nullptr;
    return std::calloc(count, size);
  }

  core::ZeroedAllocator previous_;
};

}  // namespace korimbal::testing
