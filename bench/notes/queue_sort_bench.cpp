// The library's sort: the queue procedure (on its fixed stack) against the
// distinct-keys path, on sorted, reversed and random keys. Each iteration
// copies the unsorted keys and a companion 0 .. n - 1 in (both ways pay
// the same copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "korimbal.h"
#include "notes/queue_sort.h"

namespace {

enum Order : int { kSorted, kReversed, kRandom, kRandomDuplicates };

std::vector<std::int32_t> MakeKeys(std::int32_t n, int order) {
  std::vector<std::int32_t> keys(static_cast<std::size_t>(n));
  std::iota(keys.begin(), keys.end(), 0);
  std::mt19937 rng(2012);
  if (order == kReversed) std::reverse(keys.begin(), keys.end());
  if (order == kRandom) std::shuffle(keys.begin(), keys.end(), rng);
  if (order == kRandomDuplicates) {
    // About ten of each key.
    std::uniform_int_distribution<std::int32_t> value(0, std::max(n / 10, 1));
    for (std::int32_t& k : keys) k = value(rng);
  }
  return keys;
}

template <typename Sort>
void RunSort(benchmark::State& state, Sort sort) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<std::int32_t> input = MakeKeys(n, static_cast<int>(state.range(1)));
  std::vector<std::int32_t> keys(input.size()), companion(input.size());
  for (auto _ : state) {
    keys = input;
    std::iota(companion.begin(), companion.end(), 0);
    sort(keys.data(), companion.data(), n);
    benchmark::DoNotOptimize(keys.data());
    benchmark::DoNotOptimize(companion.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_SortByProcedure(benchmark::State& state) {
  RunSort(state, korimbal::notes::SortByProcedure);
}

void BM_SortDistinctKeys(benchmark::State& state) {
  RunSort(state, [](std::int32_t* keys, std::int32_t* companion, std::int32_t n) {
    benchmark::DoNotOptimize(korimbal::notes::SortDistinctKeys(keys, companion, n));
  });
}

void BM_QuickSort(benchmark::State& state) { RunSort(state, QuickSort); }

void SortCases(benchmark::internal::Benchmark* b) {
  for (int order : {kSorted, kReversed, kRandom}) b->Args({100000, order});
  for (int n : {16, 32, 64, 256, 4096}) b->Args({n, kRandom});
}

void FallbackCases(benchmark::internal::Benchmark* b) {
  for (int n : {64, 4096, 100000}) b->Args({n, kRandomDuplicates});
}

BENCHMARK(BM_SortByProcedure)->Apply(SortCases)->Apply(FallbackCases)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortDistinctKeys)->Apply(SortCases)->Unit(benchmark::kMicrosecond);
// QuickSort on keys that repeat: the distinct-keys path is tried and
// declined before the procedure runs.
BENCHMARK(BM_QuickSort)->Apply(FallbackCases)->Unit(benchmark::kMicrosecond);

}  // namespace
