// Channel sends that do not wait for the event thread: a delivery that fails there is reported
// by the next send, and a sender that runs ahead of the loop is made to wait.
#include <gtest/gtest.h>

#include <glib.h>

#include <future>
#include <vector>

#include "shell/gtk/queued_sends.h"

namespace orvane::shell::gtk {
namespace {

using namespace std::chrono_literals;

// The test thread owns the loop, so sends from other threads stay queued until turn() runs. That
// lets a test look at the state between queueing and delivery.
class Queued : public ::testing::Test {
 protected:
  void turn() {
    // FALSE keeps the call from blocking, so the loop ends once nothing is ready.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  template <class F>
  auto from_another_thread(F fn) {
    // The async policy forces a real second thread; a deferred call would run inside get(), on the
    // event thread, where sends deliver at once.
    return std::async(std::launch::async, fn);
  }

  std::shared_ptr<EventThread> loop = EventThread::create();  // this thread is its event thread
  QueuedSends sends;
  std::vector<int> delivered;  // event thread only
};

TEST_F(Queued, AFailedDeliveryIsReportedByTheNextSend) {
  auto first = from_another_thread([&] { return sends.send(*loop, [&] { delivered.push_back(1); return false; }); });
  EXPECT_TRUE(first.get()) << "the send waited for its delivery";
  EXPECT_TRUE(delivered.empty());
  turn();
  ASSERT_EQ(delivered, std::vector<int>{1});
  auto next = from_another_thread([&] { return sends.send(*loop, [&] { delivered.push_back(2); return true; }); });
  EXPECT_FALSE(next.get());
  turn();
  EXPECT_EQ(delivered, std::vector<int>{1}) << "delivered after a failure";
}

TEST_F(Queued, QueuedAfterAFailureIsNotDelivered) {
  auto sent = from_another_thread([&] {
    std::vector<bool> out;
    // All three are queued before any delivery runs, so each send returns true. `i` is captured by
    // value because the deliveries run after this loop has ended.
    for (int i = 1; i <= 3; ++i) out.push_back(sends.send(*loop, [&, i] { delivered.push_back(i); return i != 1; }));
    return out;
  });
  EXPECT_EQ(sent.get(), (std::vector<bool>{true, true, true}));
  turn();
  EXPECT_EQ(delivered, std::vector<int>{1});
}

TEST_F(Queued, DeliversInOrderAndWaitsOnceTheQueueIsFull) {
  // One more than the queue holds, so the last send has to wait until turn() makes room.
  const int count = QueuedSends::queue_limit + 1;
  auto sent = from_another_thread([&] {
    for (int i = 0; i < count; ++i)
      if (!sends.send(*loop, [&, i] { delivered.push_back(i); return true; })) return false;
    return true;
  });
  EXPECT_EQ(sent.wait_for(100ms), std::future_status::timeout) << "a full queue did not make the sender wait";
  // Calling get() straight away would deadlock: the sender waits for room that only this thread
  // can make.
  for (int i = 0; i < 500 && sent.wait_for(1ms) != std::future_status::ready; ++i) turn();
  EXPECT_TRUE(sent.get());
  // The sender may have queued its last items after the previous turn.
  turn();
  std::vector<int> expected;
  for (int i = 0; i < count; ++i) expected.push_back(i);
  EXPECT_EQ(delivered, expected);
}

TEST_F(Queued, OnTheEventThreadDeliversAtOnce) {
  EXPECT_TRUE(sends.send(*loop, [&] { delivered.push_back(1); return true; }));
  EXPECT_EQ(delivered, std::vector<int>{1});
  EXPECT_FALSE(sends.send(*loop, [&] { delivered.push_back(2); return false; }));
  // The failure of 2 sticks, so 3 is refused without being run.
  EXPECT_FALSE(sends.send(*loop, [&] { delivered.push_back(3); return true; }));
  EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
}

TEST_F(Queued, FailsOnceTheLoopHasShutDown) {
  loop->shut_down();
  auto sent = from_another_thread([&] { return sends.send(*loop, [&] { return true; }); });
  EXPECT_FALSE(sent.get());
}

}  // namespace
}  // namespace orvane::shell::gtk
