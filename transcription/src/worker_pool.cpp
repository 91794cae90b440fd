#include "worker_pool.h"

namespace korimbal::transcription {
namespace {

thread_local WorkerPool* tCurrent = nullptr;

}  // namespace

WorkerPool::WorkerPool(int threads) : threads_(std::max(1, threads)) {
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

WorkerPool* WorkerPool::Current() { return tCurrent; }

WorkerPool::Scope::Scope(WorkerPool& pool) : before_(tCurrent) { tCurrent = &pool; }

WorkerPool::Scope::~Scope() { tCurrent = before_; }

bool WorkerPool::Loop::Claim(std::size_t& i) {
  if (pool != nullptr) pool->RunNewer(order);
  const std::lock_guard<std::mutex> hold(lock);
  if (next >= count) return false;
  i = next++;
  ++running;
  return true;
}

void WorkerPool::Loop::Finished(std::exception_ptr failed) {
  bool ended = false;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (failed) {
      if (!failure) failure = failed;
      next = count;  // nothing further is started
    }
    ended = --running == 0 && next >= count;
  }
  if (ended && pool != nullptr) {
    // The thread that runs the loop may be waiting for it among the pool's
    // sleepers.
    const std::lock_guard<std::mutex> hold(pool->lock_);
    if (pool->waiting_ > 0) pool->wake_.notify_all();
  }
}

bool WorkerPool::Loop::Ended() {
  const std::lock_guard<std::mutex> hold(lock);
  return running == 0 && next >= count;
}

void WorkerPool::RunNewer(std::uint64_t than) {
  while (newest_.load(std::memory_order_relaxed) > than) {
    std::shared_ptr<Loop> newer;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (queue_.empty() || queue_.back()->order <= than) return;
      newer = std::move(queue_.back());
      queue_.pop_back();
    }
    newer->work(*newer);
  }
}

void WorkerPool::Run(const std::shared_ptr<Loop>& loop, int helpers) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    loop->pool = this;
    loop->order = ++started_;
    for (int h = 0; h < helpers; ++h) queue_.push_back(loop);
    if (helpers > 0) newest_.store(loop->order, std::memory_order_relaxed);
  }
  if (helpers > 0) {
    // All: a thread waiting in Run may wake and find its own loop ended.
    wake_.notify_all();
  }
  const Scope scope(*this);
  loop->work(*loop);
  // The iterations still running on other threads may run loops of their
  // own: meanwhile this thread helps with those (and with any other loop
  // waiting for threads) rather than sleep.
  std::unique_lock<std::mutex> hold(lock_);
  while (!loop->Ended()) {
    if (queue_.empty()) {
      ++waiting_;
      wake_.wait(hold);
      --waiting_;
      continue;
    }
    const std::shared_ptr<Loop> other = std::move(queue_.back());
    queue_.pop_back();
    hold.unlock();
    other->work(*other);
    hold.lock();
  }
  hold.unlock();
  if (loop->failure) std::rethrow_exception(loop->failure);
}

void WorkerPool::Work() {
  tCurrent = this;
  for (;;) {
    std::shared_ptr<Loop> loop;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left
      loop = std::move(queue_.front());
      queue_.pop_front();
    }
    // A loop that has ended by now has nothing left to claim.
    loop->work(*loop);
  }
}

}  // namespace korimbal::transcription
