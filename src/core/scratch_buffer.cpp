/*
 * Zeroed allocations go through one process-wide atomic function pointer, while release always
 * calls free, so an installed allocator must return memory that free accepts.
 */
#include "core/scratch_buffer.h"

#include <atomic>
#include <cstdlib>

namespace korimbal::core {
namespace {

void* CallocAllocator(std::size_t count, std::size_t size) { return std::calloc(count, size); }

std::atomic<ZeroedAllocator> g_allocator{&CallocAllocator};

}  // namespace

ZeroedAllocator SetZeroedAllocator(ZeroedAllocator allocator) noexcept {
  return g_allocator.exchange(allocator != nullptr ? allocator : &CallocAllocator);
}

void* AllocateZeroed(std::size_t count, std::size_t size) noexcept {
  // calloc may return a non-null pointer for 0 bytes; this keeps the result nullptr.
  if (count == 0 || size == 0) return nullptr;
  return g_allocator.load(std::memory_order_relaxed)(count, size);
}

void ReleaseZeroed(void* memory) noexcept { std::free(memory); }

}  // namespace korimbal::core
