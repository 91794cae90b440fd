#include "notes/queue_sort.h"

#include <algorithm>
#include <utility>

#include "core/scratch_buffer.h"

namespace korimbal::notes {
namespace {

// Keys with a companion array that follows every exchange.
class KeyedArrays {
 public:
  KeyedArrays(std::int32_t* keys, std::int32_t* companion) noexcept
      : keys_(keys), companion_(companion) {}
  std::int32_t Key(std::int32_t i) const noexcept { return keys_[i]; }
  void Exchange(std::int32_t a, std::int32_t b) const noexcept {
    std::swap(keys_[a], keys_[b]);
    std::swap(companion_[a], companion_[b]);
  }

 private:
  std::int32_t* keys_;
  std::int32_t* companion_;
};

// The sort key of a note event: start * 16 + track, formed in 32-bit
// arithmetic (wrapping, computed unsigned), so that events order by start
// and then by track for starts from -2^27 to 2^27 - 1.
std::int32_t EventKey(const NoteEvent& event) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(event.start) * 16u +
                                   static_cast<std::uint32_t>(event.noteWord & 15));
}

// Note events, whole records exchanged in step with their keys: the same
// permutation as sorting keys with a companion and gathering the records.
class EventSequence {
 public:
  explicit EventSequence(NoteEvent* events) noexcept : events_(events) {}
  std::int32_t Key(std::int32_t i) const noexcept { return EventKey(events_[i]); }
  void Exchange(std::int32_t a, std::int32_t b) const noexcept {
    std::swap(events_[a], events_[b]);
  }

 private:
  NoteEvent* events_;
};

template <typename Sequence>
bool AllEqual(const Sequence& seq, std::int32_t start, std::int32_t length) noexcept {
  const std::int32_t first = seq.Key(start);
  for (std::int32_t i = start + 1; i < start + length; ++i) {
    if (seq.Key(i) != first) return false;
  }
  return true;
}

// Partitions a range whose keys are not all equal into j keys <= pivot
// followed by length - j keys > pivot, and returns j. The pivot is the key
// at the first position whose key is not the range's largest: an attempt
// with the largest key as pivot finds no key above it and moves nothing, so
// those attempts are passed over at once.
template <typename Sequence>
std::int32_t Partition(const Sequence& seq, std::int32_t start, std::int32_t length) noexcept {
  std::int32_t largest = seq.Key(start);
  for (std::int32_t i = start + 1; i < start + length; ++i) largest = std::max(largest, seq.Key(i));
  std::int32_t p = start;
  while (seq.Key(p) == largest) ++p;
  const std::int32_t pivot = seq.Key(p);

  std::int32_t left = start;
  std::int32_t right = start + length - 1;
  std::int32_t j = 0;
  for (std::int32_t step = 0; step < length; ++step) {
    if (seq.Key(left) <= pivot) {
      ++left;
      ++j;
    } else {
      // The key brought in from the right is examined next.
      seq.Exchange(left, right);
      --right;
    }
  }
  return j;
}

// A sub-range waits only when it has 2 keys or more and not all equal.
template <typename Sequence>
bool NeedsSorting(const Sequence& seq, std::int32_t start, std::int32_t length) noexcept {
  return length >= 2 && !AllEqual(seq, start, length);
}

template <typename Sequence>
void OrderPair(const Sequence& seq, std::int32_t start) noexcept {
  if (seq.Key(start) > seq.Key(start + 1)) seq.Exchange(start, start + 1);
}

// The queue procedure on the caller's circular queue of `capacity` entries.
template <typename Sequence>
void SortWithQueue(const Sequence& seq, std::int32_t count, std::int32_t* queueStarts,
                   std::int32_t* queueLengths, std::int32_t capacity) noexcept {
  if (count <= 1 || AllEqual(seq, 0, count)) return;
  queueStarts[0] = 0;
  queueLengths[0] = count;
  std::int32_t head = 0;
  // Modulo the capacity: a queue of one entry wraps at once.
  std::int32_t tail = 1 % capacity;
  std::int32_t pending = 1;
  auto put = [&](std::int32_t start, std::int32_t length) {
    queueStarts[tail] = start;
    queueLengths[tail] = length;
    tail = (tail + 1) % capacity;
    ++pending;
  };
  while (pending > 0) {
    const std::int32_t start = queueStarts[head];
    const std::int32_t length = queueLengths[head];
    head = (head + 1) % capacity;
    --pending;
    if (length == 2) {
      OrderPair(seq, start);
      continue;
    }
    const std::int32_t j = Partition(seq, start, length);
    const std::int32_t k = length - j;
    if (NeedsSorting(seq, start, j)) put(start, j);
    if (NeedsSorting(seq, start + j, k)) put(start + j, k);
  }
}

// The same procedure with its pending ranges on a fixed stack. The ranges
// that wait are disjoint and each is partitioned by its own keys alone, so
// the order in which they are taken does not change the result. Taking the
// smaller part first and deferring the larger, a range is deferred only
// while the current one is at most half its parent, so the stack never
// holds more than 30 ranges for a 32-bit count.
template <typename Sequence>
void SortOnStack(const Sequence& seq, std::int32_t count) noexcept {
  if (count <= 1 || AllEqual(seq, 0, count)) return;
  struct Range {
    std::int32_t start, length;
  };
  Range deferred[32];
  int depth = 0;
  Range current{0, count};
  for (;;) {
    if (current.length == 2) {
      OrderPair(seq, current.start);
    } else {
      const std::int32_t j = Partition(seq, current.start, current.length);
      const Range left{current.start, j};
      const Range right{current.start + j, current.length - j};
      const bool sortLeft = NeedsSorting(seq, left.start, left.length);
      const bool sortRight = NeedsSorting(seq, right.start, right.length);
      if (sortLeft && sortRight) {
        const bool leftSmaller = left.length <= right.length;
        deferred[depth++] = leftSmaller ? right : left;
        current = leftSmaller ? left : right;
        continue;
      }
      if (sortLeft || sortRight) {
        current = sortLeft ? left : right;
        continue;
      }
    }
    if (depth == 0) return;
    current = deferred[--depth];
  }
}

// A key with the position it had before the sort.
struct KeyPosition {
  std::int32_t key;
  std::int32_t position;
};

// Sorts count pairs by key with a least-significant-digit radix sort of
// four 8-bit digits (the sign bit flipped, so that signed keys order
// correctly), using `spare` as the second buffer; a digit that all keys
// share costs no pass. Returns the buffer that holds the sorted pairs.
KeyPosition* RadixSortPairs(KeyPosition* pairs, KeyPosition* spare, std::int32_t count) noexcept {
  constexpr int kDigits = 4;
  constexpr int kBuckets = 256;
  auto digitOf = [](std::int32_t key, int d) {
    return ((static_cast<std::uint32_t>(key) ^ 0x80000000u) >> (8 * d)) & 0xFFu;
  };
  std::int32_t histogram[kDigits][kBuckets] = {};
  for (std::int32_t i = 0; i < count; ++i) {
    for (int d = 0; d < kDigits; ++d) ++histogram[d][digitOf(pairs[i].key, d)];
  }
  for (int d = 0; d < kDigits; ++d) {
    std::int32_t* bucket = histogram[d];
    if (bucket[digitOf(pairs[0].key, d)] == count) continue;
    std::int32_t next = 0;
    for (int b = 0; b < kBuckets; ++b) {
      const std::int32_t size = bucket[b];
      bucket[b] = next;
      next += size;
    }
    for (std::int32_t i = 0; i < count; ++i) spare[bucket[digitOf(pairs[i].key, d)]++] = pairs[i];
    std::swap(pairs, spare);
  }
  return pairs;
}

// True when no two of the sorted pairs have equal keys (the order of equal
// keys would depend on the procedure).
bool KeysDistinct(const KeyPosition* sorted, std::int32_t count) noexcept {
  for (std::int32_t i = 1; i < count; ++i) {
    if (sorted[i - 1].key == sorted[i].key) return false;
  }
  return true;
}

// values[i] = the old values[pairs[i].position] for all i, in place, by
// following the permutation's cycles (marking each visited entry with its
// own index).
template <typename T>
void GatherInPlace(T* values, KeyPosition* pairs, std::int32_t count) noexcept {
  for (std::int32_t i = 0; i < count; ++i) {
    if (pairs[i].position == i) continue;
    const T first = values[i];
    std::int32_t at = i;
    for (;;) {
      const std::int32_t from = pairs[at].position;
      pairs[at].position = at;
      if (from == i) {
        values[at] = first;
        break;
      }
      values[at] = values[from];
      at = from;
    }
  }
}

}  // namespace

int QSort_e(std::int32_t* keys, std::int32_t* companion, std::int32_t* queueStarts,
            std::int32_t* queueLengths, const SortSizes& sizes) noexcept {
  SortWithQueue(KeyedArrays(keys, companion), sizes.count, queueStarts, queueLengths,
                sizes.capacity);
  return 0;
}

void SortByProcedure(std::int32_t* keys, std::int32_t* companion, std::int32_t count) noexcept {
  SortOnStack(KeyedArrays(keys, companion), count);
}

void SortEventsByProcedure(NoteEvent* events, std::int32_t count) noexcept {
  SortOnStack(EventSequence(events), count);
}

namespace {

// The distinct-keys path: keys[i] (a function of i) sorted with their
// positions; null when two keys are equal or the memory cannot be had.
template <typename KeyOf>
KeyPosition* SortedDistinctPairs(core::ScratchBuffer<KeyPosition>& buffer, std::int32_t count,
                                 KeyOf keyOf) noexcept {
  const auto n = static_cast<std::size_t>(count);
  buffer = core::ScratchBuffer<KeyPosition>(2 * n);
  if (!buffer.ok()) return nullptr;
  KeyPosition* pairs = buffer.data();
  for (std::int32_t i = 0; i < count; ++i) pairs[i] = {keyOf(i), i};
  KeyPosition* sorted = RadixSortPairs(pairs, pairs + n, count);
  return KeysDistinct(sorted, count) ? sorted : nullptr;
}

}  // namespace

bool SortDistinctKeys(std::int32_t* keys, std::int32_t* companion, std::int32_t count) noexcept {
  if (count < kDistinctPathMinimum) return false;
  core::ScratchBuffer<KeyPosition> buffer;
  KeyPosition* sorted =
      SortedDistinctPairs(buffer, count, [keys](std::int32_t i) { return keys[i]; });
  if (sorted == nullptr) return false;
  for (std::int32_t i = 0; i < count; ++i) keys[i] = sorted[i].key;
  GatherInPlace(companion, sorted, count);
  return true;
}

bool SortDistinctEvents(NoteEvent* events, std::int32_t count) noexcept {
  if (count < kDistinctPathMinimum) return false;
  core::ScratchBuffer<KeyPosition> buffer;
  KeyPosition* sorted =
      SortedDistinctPairs(buffer, count, [events](std::int32_t i) { return EventKey(events[i]); });
  if (sorted == nullptr) return false;
  GatherInPlace(events, sorted, count);
  return true;
}

int QuickSort(std::int32_t* keys, std::int32_t* companion, std::int32_t count) noexcept {
  if (!SortDistinctKeys(keys, companion, count)) SortByProcedure(keys, companion, count);
  return 0;
}

int SortNote(NoteEvent* events, std::int32_t count) noexcept {
  if (!SortDistinctEvents(events, count)) SortEventsByProcedure(events, count);
  return 0;
}

}  // namespace korimbal::notes
