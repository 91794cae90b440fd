// Independent jobs of a stage side by side: results do not depend on
// whether they ran together or one after the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace korimbal::transcription {

// Runs the jobs on threads of their own (the last on this one) when
// `together`, else one after the other; rethrows the first one's failure.
template <typename... Jobs>
void Together(bool together, Jobs&&... jobs) {
  if (!together) {
    (jobs(), ...);
    return;
  }
  std::vector<std::function<void()>> all{std::function<void()>(jobs)...};
  std::vector<std::future<void>> started;
  for (size_t i = 0; i + 1 < all.size(); ++i) started.push_back(std::async(std::launch::async, all[i]));
  std::exception_ptr failure;
  try {
    all.back()();
  } catch (...) {
    failure = std::current_exception();
  }
  for (std::future<void>& job : started) {
    try {
      job.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// job(state, i) for every i below count, on up to `threads` threads, each
// with a State of its own that it keeps from one i to the next (buffers
// worth reusing); each i is done once, by whichever thread takes it first.
// After a failure no further i is started, and the first failure is
// rethrown once every thread has stopped.
template <typename State, typename Job>
void ForEachTogetherWith(int threads, std::size_t count, Job&& job) {
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count));
  if (workers <= 1) {
    State state;
    for (std::size_t i = 0; i < count; ++i) job(state, i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      State state;
      for (std::size_t i = next++; i < count; i = next++) job(state, i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; ++w) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// job(i) for every i below count, on up to `threads` threads, as above.
template <typename Job>
void ForEachTogether(int threads, std::size_t count, Job&& job) {
  struct NoState {};
  ForEachTogetherWith<NoState>(threads, count, [&](NoState&, std::size_t i) { job(i); });
}

}  // namespace korimbal::transcription
