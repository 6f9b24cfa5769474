#include "shell/gtk/worker_pool.h"

#include <system_error>

namespace orvane::shell::gtk {

WorkerPool::WorkerPool(unsigned threads, unsigned most, std::chrono::milliseconds linger)
    : most_(most < threads ? threads : most), linger_(linger) {
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < threads; ++i) start_thread(true);
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::start_thread(bool stays) {
  auto self = threads_.emplace(threads_.end());
  try {
    *self = std::thread([this, self, stays] { work(self, stays); });
  } catch (...) {
    threads_.erase(self);
    throw;
  }
}

void WorkerPool::spawn(std::function<void()> task) {
  Threads retired;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    retired.swap(retired_);
    queue_.push_back(std::move(task));
    if (queue_.size() > threads_.size() - busy_ && threads_.size() < most_) {
      try {
        start_thread(false);
      } catch (const std::system_error&) {
        // No thread to spare: the task waits for a running one.
      }
    }
  }
  cv_.notify_one();
  // They have left their work and only return; this is quick.
  for (auto& t : retired) t.join();
}

void WorkerPool::join() {
  std::deque<std::function<void()>> dropped;
  Threads threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
    threads.splice(threads.end(), retired_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
  // The dropped tasks are destroyed here, after the threads, outside the lock.
}

unsigned WorkerPool::threads() {
  std::lock_guard lock(mutex_);
  return static_cast<unsigned>(threads_.size());
}

void WorkerPool::work(Threads::iterator self, bool stays) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      bool timed_out = false;
      if (stays) {
        cv_.wait(lock);
      } else {
        timed_out = cv_.wait_for(lock, linger_) == std::cv_status::timeout;
      }
      if (timed_out && queue_.empty() && !stopping_) {
        // Joined by the next spawn, or by join.
        retired_.splice(retired_.end(), threads_, self);
        return;
      }
    }
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --busy_;
  }
}

}  // namespace orvane::shell::gtk
