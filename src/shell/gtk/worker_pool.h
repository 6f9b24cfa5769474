#pragma once
// The pool that runs the asynchronous commands. A few threads stay; while all of them are busy (an
// update check may wait on the network for most of a minute), a new task gets a thread of its own,
// up to a limit, so that one slow command never holds up the others. Such a thread ends after it
// has idled for a while. Joined when the application ends: tasks that have not started by then
// are dropped.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::shell::gtk {

class WorkerPool {
 public:
  // `threads` run from the start and stay; at most `most` run at once; a thread beyond `threads`
  // ends after `linger` without work.
  WorkerPool(unsigned threads, unsigned most, std::chrono::milliseconds linger);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task);
  // Lets the running tasks finish, drops the queued ones and joins the threads.
  void join();
  // How many threads the pool has now, busy or idle.
  unsigned threads();

 private:
  using Threads = std::list<std::thread>;
  void work(Threads::iterator self, bool stays);
  void start_thread(bool stays);
  void join_retired();

  const unsigned most_;
  const std::chrono::milliseconds linger_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t busy_ = 0;  // threads running a task
  Threads threads_;
  Threads retired_;  // ended by themselves, not yet joined
};

}  // namespace orvane::shell::gtk
