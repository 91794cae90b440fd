/*
 * Holds QSort_e, QuickSort, SortNote and the routines behind them against a plain model of the
 * same queue-driven quicksort. ReferenceSort runs the model on the arrays of TestArrays with a
 * companion of 0 to n - 1, which ends as the list of original positions, so the order of equal
 * keys is compared along with the keys. The model also returns its circular queue, which QSort_e
 * must reproduce entry by entry. Other tests use results written out by hand, refused memory and
 * counts with nothing to sort. Sentinels beyond the arrays reveal writes past the count or the
 * capacity.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "failing_allocator.h"
#include "korimbal.h"
#include "notes/queue_sort.h"

namespace {

using Keys = std::vector<int32_t>;

// Fills cells that a sort must leave alone. The model's queue starts with the same value, so
// entries neither side has written compare equal.
constexpr int32_t kSentinel = 0x5A5A5A5A;

// The queue procedure exactly as documented, step by step: pivot attempts
// one after another from the range's first position, a circular queue of
// `capacity` entries, first in first out. The comparison tests hold every
// sort of the library against it.
struct Reference {
  // The queue arrays are kept as the sort leaves them: entries already taken out stay in place
  // until a later one overwrites them.
  Keys keys, companion, starts, lengths;
};

// Capacity must be at least 1, because positions are taken modulo it. A capacity of n / 2 is
// enough for n of 2 or more: waiting ranges do not overlap and hold at least two keys each.
Reference ReferenceSort(Keys keys, Keys companion, int32_t capacity) {
  // Taken before the moves below, after which the parameter no longer holds the keys.
  const int32_t n = static_cast<int32_t>(keys.size());
  Reference out{std::move(keys), std::move(companion),
                Keys(static_cast<size_t>(capacity), kSentinel),
                Keys(static_cast<size_t>(capacity), kSentinel)};
  Keys& key = out.keys;
  Keys& comp = out.companion;
  // A length of 0 or 1 counts as all equal and reads no key.
  auto allEqual = [&](int32_t s, int32_t len) {
    for (int32_t i = s + 1; i < s + len; ++i) {
      if (key[i] != key[s]) return false;
    }
    return true;
  };
  auto exchange = [&](int32_t a, int32_t b) {
    std::swap(key[a], key[b]);
    std::swap(comp[a], comp[b]);
  };
  // Returns before the first queue entry is written, so the queue arrays hold nothing but
  // sentinels in this case.
  if (n <= 1 || allEqual(0, n)) return out;
  out.starts[0] = 0;
  out.lengths[0] = n;
  // With a capacity of 1 the next free entry is entry 0 again, hence the modulo even here.
  int32_t head = 0, tail = 1 % capacity, pending = 1;
  while (pending > 0) {
    // Both values are copied out because the entry is free once head moves on; the pushes below
    // may overwrite it in the same round.
    const int32_t s = out.starts[head], L = out.lengths[head];
    head = (head + 1) % capacity;
    --pending;
    if (L == 2) {
      if (key[s] > key[s + 1]) exchange(s, s + 1);
      continue;
    }
    // A queued range has at least two different keys. The pivot loop relies on this: some key is
    // below the largest one, so an attempt with k > 0 comes before p leaves the range.
    int32_t p = s, j = 0, k = 0;
    for (;;) {
      // A copy, since an exchange may move the key at p while the pass is still comparing with it.
      const int32_t pivot = key[p];
      int32_t left = s, right = s + L - 1;
      j = 0;
      k = 0;
      // L steps examine each key of the range once. After an exchange left stays put, because the
      // key brought in from the right has not been examined yet.
      for (int32_t step = 0; step < L; ++step) {
        if (key[left] <= pivot) {
          ++left;
          ++j;
        } else {
          exchange(left, right);
          --right;
          ++k;
        }
      }
      // With k at 0 the pivot was the largest key and nothing moved, so the next attempt sees the
      // range unchanged. Otherwise j is at least 1, as the pivot counts itself, and both parts are
      // shorter than L.
      if (k > 0) break;
      ++p;
    }
    // Runs of equal keys must stay out of the queue: no pivot could split them. Skipping them also
    // fixes the order of their companions as it stands now.
    if (j >= 2 && !allEqual(s, j)) {
      out.starts[tail] = s;
      out.lengths[tail] = j;
      tail = (tail + 1) % capacity;
      ++pending;
    }
    // Queued after the lower part; the other order would leave different queue contents, which the
    // QSort_e test compares.
    if (k >= 2 && !allEqual(s + j, k)) {
      out.starts[tail] = s + j;
      out.lengths[tail] = k;
      tail = (tail + 1) % capacity;
      ++pending;
    }
  }
  return out;
}

Keys Iota(size_t n) {
  Keys v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Key arrays of every kind that matters to a quicksort: random distinct,
// random with many or few duplicates, sorted, reversed, organ pipe, all
// equal, the extremes of the 32-bit range.
std::vector<Keys> TestArrays() {
  // A fixed seed repeats the same arrays from run to run. All random kinds draw from this one
  // generator, so adding a kind changes the random arrays after it.
  std::mt19937 rng(20120318);
  std::vector<Keys> arrays;
  auto random = [&](size_t n, int32_t lo, int32_t hi) {
    std::uniform_int_distribution<int32_t> value(lo, hi);
    Keys v(n);
    for (int32_t& x : v) x = value(rng);
    return v;
  };
  for (size_t n = 0; n <= 72; ++n) {
    const int32_t m = static_cast<int32_t>(n);
    for (int round = 0; round < 10; ++round) {
      Keys permutation = Iota(n);
      std::shuffle(permutation.begin(), permutation.end(), rng);
      arrays.push_back(permutation);
      arrays.push_back(random(n, 0, 1));
      arrays.push_back(random(n, -3, 3));
      // About twice as many keys as values, so repeats are frequent. At n of 0 or 1 the range is 0
      // to 0, which the distribution still accepts.
      arrays.push_back(random(n, 0, m / 2));
      arrays.push_back(random(n, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()));
    }
    Keys sorted = Iota(n), reversed(sorted.rbegin(), sorted.rend());
    arrays.push_back(sorted);
    arrays.push_back(reversed);
    Keys sortedDuplicates = random(n, 0, 5);
    std::sort(sortedDuplicates.begin(), sortedDuplicates.end());
    arrays.push_back(sortedDuplicates);
    arrays.push_back(Keys(sortedDuplicates.rbegin(), sortedDuplicates.rend()));
    Keys organ(n);
    // Rises to the middle and falls again: n = 5 gives 0 1 2 1 0. Since i is below n, the unsigned
    // n - 1 - i cannot wrap.
    for (size_t i = 0; i < n; ++i) organ[i] = static_cast<int32_t>(std::min(i, n - 1 - i));
    arrays.push_back(organ);
    arrays.push_back(Keys(n, 7));
    Keys extremes(n, std::numeric_limits<int32_t>::max());
    for (size_t i = 0; i < n; i += 3) extremes[i] = std::numeric_limits<int32_t>::min();
    arrays.push_back(extremes);
  }
  // Distinct keys of the lengths where the distinct-keys path starts and
  // where the radix digits change: permutations, which share their high
  // bytes, and keys across the whole range, which do not.
  for (size_t n : {63u, 64u, 65u, 100u, 255u, 256u, 257u, 300u}) {
    for (int round = 0; round < 4; ++round) {
      Keys permutation = Iota(n);
      std::shuffle(permutation.begin(), permutation.end(), rng);
      arrays.push_back(permutation);
      for (int32_t& k : permutation) {
        // The largest k is 299: the product 3887000000 needs 64 bits, and less 2000000000 it is
        // 1887000000, which fits in 32. Lengths above 320 would no longer fit.
        k = static_cast<int32_t>(int64_t{k} * 13000000 - 2000000000);  // distinct, both signs
      }
      arrays.push_back(permutation);
    }
    Keys sorted = Iota(n);
    arrays.push_back(sorted);
    arrays.push_back(Keys(sorted.rbegin(), sorted.rend()));
    Keys nearlyDistinct = sorted;
    // Done before the shuffle, while the two positions are known to hold different values; n = 63
    // copies 21 over 31.
    nearlyDistinct[n / 2] = nearlyDistinct[n / 3];  // one repeated key
    std::shuffle(nearlyDistinct.begin(), nearlyDistinct.end(), rng);
    arrays.push_back(nearlyDistinct);
  }
  // A few longer ones, where the queue wraps many times.
  for (size_t n : {500u, 1000u}) {
    arrays.push_back(random(n, 0, 9));
    arrays.push_back(random(n, 0, static_cast<int32_t>(n)));
    Keys sorted = Iota(n);
    arrays.push_back(sorted);
    arrays.push_back(Keys(sorted.rbegin(), sorted.rend()));
  }
  return arrays;
}

// Built on the first call and shared by the tests that loop over it, so they sort copies.
const std::vector<Keys>& Arrays() {
  static const std::vector<Keys> arrays = TestArrays();
  return arrays;
}

std::string Show(const Keys& keys) {
  std::string s;
  for (int32_t k : keys) s += std::to_string(k) + " ";
  return s;
}

TEST(QueueSort, QSortEMatchesTheQueueProcedureWithItsQueueAndEqualKeyOrder) {
  for (const Keys& input : Arrays()) {
    const int32_t n = static_cast<int32_t>(input.size());
    // The smallest capacity allowed, one in between and count.
    for (int32_t capacity : {std::max(n / 2, 1), std::max(n / 2 + n / 4, 1), std::max(n, 1)}) {
      // Rebuilt for each capacity, because the place where the queue wraps decides which entries
      // are overwritten. For n = 7 the capacities are 3, 4 and 7.
      const Reference expected = ReferenceSort(input, Iota(input.size()), capacity);
      Keys keys = input, companion = Iota(input.size());
      // One sentinel beyond each array shows that the count and the
      // capacity are kept.
      keys.push_back(kSentinel);
      companion.push_back(kSentinel);
      Keys starts(static_cast<size_t>(capacity) + 1, kSentinel), lengths = starts;
      const SortSizes sizes{n, capacity};
      ASSERT_EQ(QSort_e(keys.data(), companion.data(), starts.data(), lengths.data(), &sizes), 0);
      // The sentinel is removed once checked, so that the arrays have the model's lengths for the
      // comparisons below.
      for (Keys* array : {&keys, &companion, &starts, &lengths}) {
        ASSERT_EQ(array->back(), kSentinel);
        array->pop_back();
      }
      ASSERT_EQ(keys, expected.keys) << Show(input);
      ASSERT_EQ(companion, expected.companion) << Show(input) << " capacity " << capacity;
      ASSERT_EQ(starts, expected.starts) << Show(input) << " capacity " << capacity;
      ASSERT_EQ(lengths, expected.lengths) << Show(input) << " capacity " << capacity;
    }
  }
}

TEST(QueueSort, QuickSortAndBothOfItsWaysMatchTheQueueProcedure) {
  for (const Keys& input : Arrays()) {
    const int32_t n = static_cast<int32_t>(input.size());
    // One capacity is enough here: it affects the queue's contents but not the keys or the
    // companion.
    const Reference expected = ReferenceSort(input, Iota(input.size()), std::max(n, 1));

    // One sentinel beyond each array shows that count elements are kept.
    Keys keys = input, companion = Iota(input.size());
    keys.push_back(kSentinel);
    companion.push_back(kSentinel);
    ASSERT_EQ(QuickSort(keys.data(), companion.data(), n), 0);
    ASSERT_EQ(keys.back(), kSentinel);
    ASSERT_EQ(companion.back(), kSentinel);
    keys.pop_back();
    companion.pop_back();
    ASSERT_EQ(keys, expected.keys) << Show(input);
    ASSERT_EQ(companion, expected.companion) << Show(input);

    keys = input, companion = Iota(input.size());
    korimbal::notes::SortByProcedure(keys.data(), companion.data(), n);
    ASSERT_EQ(keys, expected.keys) << Show(input);
    ASSERT_EQ(companion, expected.companion) << Show(input);

    // The distinct-keys path declines every array with a repeated key and
    // then leaves it as it was.
    keys = input, companion = Iota(input.size());
    // Distinct keys have just one sorted order, so a sort by any method must give the procedure's
    // companion too.
    if (korimbal::notes::SortDistinctKeys(keys.data(), companion.data(), n)) {
      ASSERT_EQ(keys, expected.keys) << Show(input);
      ASSERT_EQ(companion, expected.companion) << Show(input);
      ASSERT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << Show(input);
    } else {
      ASSERT_EQ(keys, input);
      ASSERT_EQ(companion, Iota(input.size()));
      // A refusal needs a reason: too few keys, or a repeated one. Repeats are looked for in the
      // sorted keys, where they are neighbours. Without this check the path could decline
      // everything and the test would still pass.
      ASSERT_TRUE(n < korimbal::notes::kDistinctPathMinimum ||
                  std::adjacent_find(expected.keys.begin(), expected.keys.end()) !=
                      expected.keys.end())
          << Show(input);
    }
  }
}

TEST(QueueSort, SortNoteMatchesTheQueueProcedureOnStartTimesSixteenPlusTrack) {
  std::mt19937 rng(3840);
  for (const Keys& input : Arrays()) {
    const int32_t n = static_cast<int32_t>(input.size());
    // The array's values become start ticks with a random track; every
    // record is told apart by its other fields. The reference sorts the
    // keys start * 16 + track formed in 32 bits (large starts wrap).
    std::vector<NoteEvent> events(input.size());
    Keys keys(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      const int32_t track = static_cast<int32_t>(rng() % 16);
      const int32_t tag = static_cast<int32_t>(i);
      // displayFlag holds the full tag and identifies the record; the tag % 128 in noteWord
      // repeats in arrays longer than 128. Those bits lie above the track and must not enter the
      // sort key.
      events[i] = {input[i], 1000 + tag, track | (tag % 128) << 8 | 0x70 << 24, tag};
      // Unsigned arithmetic makes the wrap well defined. A start of 134217728 times 16 is 2^31,
      // which becomes the lowest 32-bit value and sorts ahead of start 0.
      keys[i] = static_cast<int32_t>(static_cast<uint32_t>(input[i]) * 16u +
                                     static_cast<uint32_t>(track));
    }
    const Reference expected = ReferenceSort(keys, Iota(input.size()), std::max(n, 1));
    std::vector<NoteEvent> expectedEvents(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      // companion[i] is the original index of the record that belongs at position i.
      expectedEvents[i] = events[static_cast<size_t>(expected.companion[i])];
    }
    std::vector<NoteEvent> sorted = events;
    sorted.push_back({kSentinel, kSentinel, kSentinel, kSentinel});  // beyond the count
    ASSERT_EQ(SortNote(sorted.data(), n), 0);
    ASSERT_EQ(sorted.back().start, kSentinel);
    ASSERT_EQ(sorted.back().displayFlag, kSentinel);
    sorted.pop_back();
    for (size_t i = 0; i < sorted.size(); ++i) {
      // Compared first, so that a failure shows which record is in the wrong place; the fields
      // after it show that the record moved as a whole.
      ASSERT_EQ(sorted[i].displayFlag, expectedEvents[i].displayFlag) << Show(input) << " at " << i;
      ASSERT_EQ(sorted[i].start, expectedEvents[i].start);
      ASSERT_EQ(sorted[i].extent, expectedEvents[i].extent);
      ASSERT_EQ(sorted[i].noteWord, expectedEvents[i].noteWord);
    }
    sorted = events;
    korimbal::notes::SortEventsByProcedure(sorted.data(), n);
    for (size_t i = 0; i < sorted.size(); ++i) {
      ASSERT_EQ(sorted[i].displayFlag, expectedEvents[i].displayFlag) << Show(input) << " at " << i;
    }
  }
}

struct WorkedCase {
  Keys keys, sorted, companion;
};

// The expected values are written out rather than taken from ReferenceSort, so a mistake shared by
// the model and the library would still show.
TEST(QueueSort, WorkedExamplesGiveTheDocumentedCompanionOrder) {
  // In the third case pivot 1 splits off one key and leaves 3, 2, 2, 3 with companion 2, 3, 4, 1.
  // Pivot 3 then moves nothing, and pivot 2 gives 2, 2, 3, 3 with companion 4, 3, 1, 2.
  const WorkedCase cases[] = {
      // Pivot 2 moves nothing; pivot 1 splits into two runs of equal keys.
      {{2, 1, 2, 1}, {1, 1, 2, 2}, {3, 1, 2, 0}},
      {{1, 1, 1, 0}, {0, 1, 1, 1}, {3, 2, 1, 0}},  // equal keys in reverse
      {{1, 3, 3, 2, 2}, {1, 2, 2, 3, 3}, {0, 4, 3, 1, 2}},
      {{3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
  };
  for (const WorkedCase& c : cases) {
    const int32_t n = static_cast<int32_t>(c.keys.size());
    Keys keys = c.keys, companion = Iota(c.keys.size());
    ASSERT_EQ(QuickSort(keys.data(), companion.data(), n), 0);
    EXPECT_EQ(keys, c.sorted) << Show(c.keys);
    EXPECT_EQ(companion, c.companion) << Show(c.keys);

    keys = c.keys, companion = Iota(c.keys.size());
    Keys starts(static_cast<size_t>(n), kSentinel), lengths = starts;
    const SortSizes sizes{n, n / 2};
    ASSERT_EQ(QSort_e(keys.data(), companion.data(), starts.data(), lengths.data(), &sizes), 0);
    EXPECT_EQ(keys, c.sorted) << Show(c.keys);
    EXPECT_EQ(companion, c.companion) << Show(c.keys);
  }
}

TEST(QSortE, QueueOfOneEntryWrapsAtOnce) {
  // Count 3 with capacity 3 / 2 = 1: the sub-range (1, 2) goes to entry 0,
  // not to an entry 1 that the queue does not have.
  Keys keys = {3, 1, 2}, companion = {0, 1, 2};
  Keys starts = {kSentinel, kSentinel}, lengths = starts;
  const SortSizes sizes{3, 1};
  ASSERT_EQ(QSort_e(keys.data(), companion.data(), starts.data(), lengths.data(), &sizes), 0);
  EXPECT_EQ(keys, (Keys{1, 2, 3}));
  EXPECT_EQ(companion, (Keys{1, 2, 0}));
  // Entry 0 first held the whole range (0, 3). Pivot 3 moves nothing and pivot 1 brings 1 to the
  // front, leaving start 1 and length 2, which stay in the entry after it is taken out.
  EXPECT_EQ(starts, (Keys{1, kSentinel}));
  EXPECT_EQ(lengths, (Keys{2, kSentinel}));
}

TEST(QueueSort, NothingToSortLeavesEveryArrayUntouched) {
  for (const Keys& input : {Keys{}, Keys{5}, Keys{4, 4, 4, 4}}) {
    const int32_t n = static_cast<int32_t>(input.size());
    // Sentinels instead of 0 to n - 1, so that a sort that fills in the companion by itself would
    // be noticed.
    Keys keys = input, companion(input.size(), kSentinel);
    Keys starts(4, kSentinel), lengths(4, kSentinel);
    const SortSizes sizes{n, 4};
    EXPECT_EQ(QSort_e(keys.data(), companion.data(), starts.data(), lengths.data(), &sizes), 0);
    EXPECT_EQ(QuickSort(keys.data(), companion.data(), n), 0);
    EXPECT_EQ(keys, input);
    EXPECT_EQ(companion, Keys(input.size(), kSentinel));
    EXPECT_EQ(starts, Keys(4, kSentinel));
    EXPECT_EQ(lengths, Keys(4, kSentinel));
  }
}

TEST(QueueSort, SortsWithoutScratchMemory) {
  // 100 distinct keys in reverse would take the distinct-keys path; without
  // memory the procedure gives the same result.
  Keys input(100);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<int32_t>(1000 - i);
  std::vector<NoteEvent> events(input.size());
  for (size_t i = 0; i < input.size(); ++i) events[i] = {input[i], 0, 0, static_cast<int32_t>(i)};
  // Serves both sorts: the events have track 0, so their keys are the input times 16 and every
  // comparison comes out the same.
  const Reference expected = ReferenceSort(input, Iota(input.size()), 100);
  Keys keys = input, companion = Iota(input.size());

  // Comes after the arrays and the reference are built, since these need memory themselves.
  korimbal::testing::FailingAllocator noMemory(0);
  EXPECT_FALSE(korimbal::notes::SortDistinctKeys(keys.data(), companion.data(), 100));
  EXPECT_EQ(keys, input);
  EXPECT_EQ(QuickSort(keys.data(), companion.data(), 100), 0);
  EXPECT_EQ(SortNote(events.data(), 100), 0);
  // Shows that the sorts did ask for memory and were refused, rather than taking a path that needs
  // none.
  EXPECT_GE(noMemory.requests(), 2);
  EXPECT_EQ(keys, expected.keys);
  EXPECT_EQ(companion, expected.companion);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].displayFlag, expected.companion[i]);
}

// The keys are 480 * 16 + 3 = 7683, 480 * 16 + 1 = 7681 and 0 * 16 + 5 = 5, so the records come
// out in the order 3, 2, 1.
TEST(SortNote, OrdersByStartThenTrackMovingWholeRecords) {
  std::vector<NoteEvent> events = {
      {480, 960, 3 | 64 << 8 | 100 << 16, 1},
      {480, 720, 1 | 62 << 8 | 90 << 16, 2},
      {0, 240, 5 | 60 << 8 | 80 << 16, 3},
  };
  ASSERT_EQ(SortNote(events.data(), 3), 0);
  EXPECT_EQ(events[0].start, 0);
  EXPECT_EQ(events[0].displayFlag, 3);
  EXPECT_EQ(events[1].extent, 720);
  EXPECT_EQ(events[1].noteWord, 1 | 62 << 8 | 90 << 16);
  EXPECT_EQ(events[1].displayFlag, 2);
  EXPECT_EQ(events[2].noteWord, 3 | 64 << 8 | 100 << 16);
  EXPECT_EQ(events[2].displayFlag, 1);
}

// The words differ in the bits from 8 up, yet 62 comes out before 61 and 60: only start and track
// decide, and ties follow the exchanges.
TEST(SortNote, EqualStartAndTrackFollowTheProceduresOrder) {
  // Keys 16, 16, 16, 0 sort as 1, 1, 1, 0 do: companion 3, 2, 1, 0.
  std::vector<NoteEvent> events = {
      {1, 0, 60 << 8, 10}, {1, 0, 61 << 8, 11}, {1, 0, 62 << 8, 12}, {0, 0, 63 << 8, 13}};
  ASSERT_EQ(SortNote(events.data(), 4), 0);
  EXPECT_EQ(events[0].displayFlag, 13);
  EXPECT_EQ(events[1].displayFlag, 12);
  EXPECT_EQ(events[2].displayFlag, 11);
  EXPECT_EQ(events[3].displayFlag, 10);
}

TEST(SortNote, CountOfOneOrLessLeavesTheRecords) {
  // The two records are out of order, so a sort that went beyond the given count would swap them.
  std::vector<NoteEvent> events = {{9, 8, 7, 6}, {1, 2, 3, 4}};
  EXPECT_EQ(SortNote(events.data(), 1), 0);
  EXPECT_EQ(SortNote(events.data(), 0), 0);
  EXPECT_EQ(SortNote(events.data(), -5), 0);
  EXPECT_EQ(events[0].start, 9);
  EXPECT_EQ(events[1].start, 1);
}

}  // namespace
