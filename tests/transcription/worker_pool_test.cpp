// The pool's loops: nested to any depth on any number of threads, every
// iteration runs once, on no more threads than the pool has, and a failure
// ends the loop it happened in.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace korimbal::transcription {
namespace {

// Three levels: the first outer iteration's loop is long and the others
// short, so that threads end their own iterations while others still run
// and join the loops nested in those (and the threads that wait for a loop's
// last iterations help with them).
TEST(WorkerPool, RunsEveryIterationOfNestedLoopsOnceOnItsThreads) {
  for (int threads : {1, 2, 3, 8}) {
    WorkerPool pool(threads);
    const WorkerPool::Scope scope(pool);
    constexpr std::size_t kOuter = 9, kMiddle = 40, kInner = 6;
    std::vector<std::atomic<int>> runs(kOuter * kMiddle * kInner);
    std::mutex lock;
    std::set<std::thread::id> seen;
    ForEachTogether(threads, kOuter, [&](std::size_t a) {
      ForEachTogether(threads, a == 0 ? kMiddle : 2, [&](std::size_t b) {
        ForEachTogether(threads, kInner, [&](std::size_t c) {
          ++runs[(a * kMiddle + b) * kInner + c];
          volatile double sink = 0;
          for (int k = 0; k < 20000; ++k) sink = sink + k;  // some work, so that the threads overlap
          const std::lock_guard<std::mutex> hold(lock);
          seen.insert(std::this_thread::get_id());
        });
      });
    });
    for (std::size_t a = 0; a < kOuter; ++a) {
      for (std::size_t b = 0; b < kMiddle; ++b) {
        for (std::size_t c = 0; c < kInner; ++c) {
          EXPECT_EQ(runs[(a * kMiddle + b) * kInner + c], a == 0 || b < 2 ? 1 : 0)
              << threads << " threads, iteration " << a << "." << b << "." << c;
        }
      }
    }
    EXPECT_LE(seen.size(), static_cast<std::size_t>(threads));
  }
}

// A failure in a nested loop is rethrown by the iteration that ran it and
// then by the outer loop, once every running iteration has ended; the pool
// runs the next loop as before.
TEST(WorkerPool, RethrowsANestedLoopsFirstFailureAndRunsOn) {
  for (int threads : {1, 2, 4}) {
    WorkerPool pool(threads);
    const WorkerPool::Scope scope(pool);
    std::atomic<int> ended{0};
    EXPECT_THROW(ForEachTogether(threads, 8,
                                 [&](std::size_t a) {
                                   ForEachTogether(threads, 8, [&](std::size_t b) {
                                     if (a == 3 && b == 5) throw std::runtime_error("nested");
                                   });
                                   ++ended;
                                 }),
                 std::runtime_error)
        << threads << " threads";
    EXPECT_LT(ended, 8);
    std::atomic<int> after{0};
    ForEachTogether(threads, 100, [&](std::size_t) { ++after; });
    EXPECT_EQ(after, 100);
  }
}

}  // namespace
}  // namespace korimbal::transcription
