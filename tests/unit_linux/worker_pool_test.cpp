// The asynchronous commands' pool: blocked tasks do not hold up the others, up to its limit, and
// the threads it adds for them go again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "fakes/eventually.h"
#include "shell/gtk/worker_pool.h"

namespace orvane::shell::gtk {
namespace {

using namespace std::chrono_literals;
using fakes::eventually;

// Tasks that wait until the test opens the gate.
class Gate {
 public:
  // The gate stays open for good, so a task that arrives later passes without blocking.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    // Counted before blocking, and never counted down: waiting_ is the number of arrivals. The
    // notification is for wait_waiting, which shares the condition variable with the blocked
    // tasks.
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_waiting(int n) {
    std::unique_lock lock(mutex_);
    // Gives up after ten seconds and returns false, so a pool that starts too few threads fails
    // the test instead of hanging it.
    return cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(WorkerPool, ATaskRunsWhileEveryStayingThreadIsBlocked) {
  WorkerPool pool(2, 8, 10s);
  Gate gate;
  // Four blocked tasks against two staying threads: the pool has to add two, and a fifth for the
  // task below. The idle time of ten seconds keeps added threads from ending before they are
  // counted.
  for (int i = 0; i < 4; ++i) pool.spawn([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_waiting(4)) << "each blocked task got a thread";
  std::atomic<bool> ran = false;
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.threads(), 5u);
  gate.open();
}

TEST(WorkerPool, BeyondItsLimitATaskWaitsForAThread) {
  WorkerPool pool(1, 2, 10s);
  Gate gate;
  std::atomic<int> ran = 0;
  // With a limit of two threads, two of the tasks block at the gate and the third has to stay
  // queued until one of them finishes.
  for (int i = 0; i < 3; ++i) pool.spawn([&] {
    gate.pass();
    ++ran;
  });
  ASSERT_TRUE(gate.wait_waiting(2));
  EXPECT_EQ(pool.threads(), 2u);
  EXPECT_EQ(ran.load(), 0);
  gate.open();
  EXPECT_TRUE(eventually([&] { return ran.load() == 3; }));
}

TEST(WorkerPool, AddedThreadsEndAfterIdlingAndAreAddedAgain) {
  WorkerPool pool(1, 4, 20ms);
  // Each round blocks three tasks, so the pool grows to three threads, and shrinks to the staying
  // one after 20 ms of idling. The second round shows that it can grow again.
  for (int round = 0; round < 2; ++round) {
    Gate gate;
    for (int i = 0; i < 3; ++i) pool.spawn([&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_waiting(3)) << "round " << round;
    gate.open();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 1; })) << "round " << round;
  }
  std::atomic<bool> ran = false;
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); })) << "the staying thread still works";
}

TEST(WorkerPool, JoinLetsRunningTasksFinishAndDropsQueuedOnes) {
  WorkerPool pool(1, 1, 10s);
  Gate gate;
  std::atomic<bool> finished = false, queued_ran = false;
  // The queued task holds the only other reference, so a count of 1 at the end proves that the
  // task was destroyed and not just skipped.
  auto queued_alive = std::make_shared<int>(0);
  pool.spawn([&] {
    gate.pass();
    finished = true;
  });
  ASSERT_TRUE(gate.wait_waiting(1));
  // The only thread is blocked at the gate, so this task cannot start.
  pool.spawn([&, keep = queued_alive] { queued_ran = true; });
  // Opens the gate once join has begun: from then on spawn keeps no task.
  std::thread opener([&] {
    for (;;) {
      auto token = std::make_shared<int>(0);
      pool.spawn([token] {});
      // While the pool still accepts tasks, the probe sits in the queue behind the blocked thread
      // and keeps the count at 2. A count of 1 means spawn dropped it. Opening the gate any sooner
      // could let the queued task run.
      if (token.use_count() == 1) break;
      std::this_thread::sleep_for(1ms);
    }
    gate.open();
  });
  // Blocks until the running task ends, which is why another thread has to open the gate.
  pool.join();
  opener.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(queued_alive.use_count(), 1) << "the dropped task was destroyed";
}

}  // namespace
}  // namespace orvane::shell::gtk
