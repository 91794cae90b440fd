// Independent jobs of a stage side by side: results do not depend on
// whether they ran together or one after the other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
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

// job(i) for every i below count, on up to `threads` threads; each i is
// done once, by whichever thread takes it first.
template <typename Job>
void ForEachTogether(int threads, std::size_t count, Job&& job) {
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count));
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  std::vector<std::future<void>> started;
  for (int w = 1; w < workers; ++w) started.push_back(std::async(std::launch::async, work));
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
    next = count;
  }
  for (std::future<void>& w : started) {
    try {
      w.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korimbal::transcription
