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
  const std::lock_guard<std::mutex> hold(lock);
  if (next >= count) return false;
  i = next++;
  ++running;
  return true;
}

void WorkerPool::Loop::Finished(std::exception_ptr failed) {
  const std::lock_guard<std::mutex> hold(lock);
  if (failed) {
    if (!failure) failure = failed;
    next = count;  // nothing further is started
  }
  if (--running == 0 && next >= count) idle.notify_all();
}

void WorkerPool::Run(const std::shared_ptr<Loop>& loop, int helpers) {
  if (helpers > 0) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      for (int h = 0; h < helpers; ++h) queue_.push_back(loop);
    }
    if (helpers == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }
  const Scope scope(*this);
  loop->work(*loop);
  std::unique_lock<std::mutex> hold(loop->lock);
  loop->idle.wait(hold, [&] { return loop->running == 0; });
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
