// The one pool of worker threads of a transcription, and the parallel loops
// every stage runs on it: no stage starts threads of its own, so a
// transcriber's thread count bounds the threads at work.
//
// A loop's iterations are claimed one at a time by the thread that runs the
// loop and by the pool's workers that join it; the calling thread works too,
// and at the end waits only for iterations already running, so loops nest
// (an iteration may run a loop of its own) without waiting on queued work.
// While it waits, it joins the loops that wait for threads (those of the
// iterations still running, say), as an idle worker would. A thread that
// ends an iteration joins any loop started after its own and waiting for
// threads before it claims the next iteration: a loop nested in one
// iteration (the beats beside the note model's units) gets the threads
// first, so that the long chain of work it belongs to is not left to one
// thread. Results do not depend on which thread ran an iteration.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korimbal::transcription {

class WorkerPool {
 public:
  // `threads` threads in all: threads - 1 workers and the thread that runs
  // a loop.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return threads_; }

  // The pool of the work running on this thread: its workers', and the
  // caller's while a Scope is open; null elsewhere.
  static WorkerPool* Current();
  class Scope {
   public:
    explicit Scope(WorkerPool& pool);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    WorkerPool* before_;
  };

  // One loop: the iterations claimed by whichever thread comes first.
  struct Loop {
    std::mutex lock;
    WorkerPool* pool = nullptr;  // the pool that runs it, told when it ends
    std::uint64_t order = 0;     // the loops of a pool numbered as they start
    std::size_t next = 0;
    std::size_t count = 0;
    int running = 0;  // iterations being run now
    std::exception_ptr failure;
    // Claims and runs iterations until none is left (with a state of its own).
    std::function<void(Loop&)> work;

    // The next iteration for this thread, or false when none is left;
    // first runs the later loops that wait for threads.
    bool Claim(std::size_t& i);
    void Finished(std::exception_ptr failed);
    // Whether every iteration has been claimed and has ended.
    bool Ended();
  };

  // Runs loop.work on the calling thread and on up to helpers workers, and
  // returns once every iteration has ended; rethrows the first failure.
  void Run(const std::shared_ptr<Loop>& loop, int helpers);

 private:
  void Work();
  // Joins the loops started after loop number `than` that wait for threads.
  void RunNewer(std::uint64_t than);

  int threads_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Loop>> queue_;
  int waiting_ = 0;  // threads waiting in Run for their loops' last iterations
  std::uint64_t started_ = 0;             // loops started
  std::atomic<std::uint64_t> newest_{0};  // the number of the latest loop queued
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// job(state, i) for every i below count, on up to `threads` threads of the
// current pool, each thread with a State of its own that it keeps from one
// i to the next (buffers worth reusing); each i is run once. After a
// failure no further i is started, and the first failure is rethrown once
// every running i has ended. Outside a pool (a stage called on its own) a
// pool of `threads` is made for the loop.
template <typename State, typename Job>
void ForEachTogetherWith(int threads, std::size_t count, Job&& job) {
  WorkerPool* pool = WorkerPool::Current();
  const std::size_t most = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
  if (most <= 1) {
    State state;
    for (std::size_t i = 0; i < count; ++i) job(state, i);
    return;
  }
  std::optional<WorkerPool> own;
  std::optional<WorkerPool::Scope> scope;
  if (pool == nullptr) {
    pool = &own.emplace(static_cast<int>(most));
    scope.emplace(*pool);
  }
  auto loop = std::make_shared<WorkerPool::Loop>();
  loop->count = count;
  loop->work = [&job](WorkerPool::Loop& l) {
    std::optional<State> state;
    for (std::size_t i = 0; l.Claim(i);) {
      std::exception_ptr failed;
      try {
        if (!state) state.emplace();
        job(*state, i);
      } catch (...) {
        failed = std::current_exception();
      }
      l.Finished(failed);
    }
  };
  pool->Run(loop, static_cast<int>(std::min<std::size_t>(most, static_cast<std::size_t>(pool->threads()))) - 1);
}

// job(i) for every i below count, as above.
template <typename Job>
void ForEachTogether(int threads, std::size_t count, Job&& job) {
  struct NoState {};
  ForEachTogetherWith<NoState>(threads, count, [&](NoState&, std::size_t i) { job(i); });
}

// body(from, to) over [0, count) in pieces of at least `least`, as many as
// the current pool has threads, side by side (one piece outside a pool);
// each piece must write only its own part.
template <typename Body>
void InPieces(std::size_t count, std::size_t least, Body&& body) {
  const WorkerPool* pool = WorkerPool::Current();
  const std::size_t threads = pool != nullptr ? static_cast<std::size_t>(pool->threads()) : 1;
  const std::size_t pieces = std::clamp<std::size_t>(count / std::max<std::size_t>(1, least), 1, threads);
  ForEachTogether(static_cast<int>(pieces), pieces,
                  [&](std::size_t k) { body(count * k / pieces, count * (k + 1) / pieces); });
}

// Runs the jobs side by side on the current pool when `together`, else one
// after the other; rethrows the first one's failure.
template <typename... Jobs>
void Together(bool together, Jobs&&... jobs) {
  if (!together) {
    (jobs(), ...);
    return;
  }
  const std::function<void()> all[] = {std::function<void()>(jobs)...};
  ForEachTogether(static_cast<int>(sizeof...(Jobs)), sizeof...(Jobs), [&](std::size_t i) { all[i](); });
}

}  // namespace korimbal::transcription
