// Work that the event thread finishes at a later turn of its loop: the caller waits for it, and
// stops waiting once the loop shuts down.
#include <gtest/gtest.h>

#include <glib.h>

#include <future>

#include "fakes/eventually.h"
#include "shell/gtk/event_thread.h"

namespace orvane::shell::gtk {
namespace {

using namespace std::chrono_literals;

class Deferred : public ::testing::Test {
 protected:
  // Turns the loop until `ready` holds.
  template <class F>
  void turn_until(F ready) {
    (void)fakes::eventually(ready, [] { g_main_context_iteration(nullptr, FALSE); });
  }

  std::shared_ptr<EventThread> loop = EventThread::create();  // this thread is its event thread
  std::mutex mutex;
  EventThread::Done held;  // the `done` of the waiting call, once it ran
  bool have_held() {
    std::lock_guard lock(mutex);
    return static_cast<bool>(held);
  }
  std::future<bool> call_from_another_thread() {
    return std::async(std::launch::async, [this] {
      return loop->run_deferred([this](EventThread::Done done) {
        std::lock_guard lock(mutex);
        held = std::move(done);
      });
    });
  }
};

TEST_F(Deferred, WaitsPastItsTurnUntilDone) {
  auto waiting = call_from_another_thread();
  turn_until([&] { return have_held(); });
  ASSERT_TRUE(have_held());
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "returned before done";
  held();
  EXPECT_TRUE(waiting.get());
}

TEST_F(Deferred, ShutDownEndsTheWaitAndALaterDoneIsHarmless) {
  auto waiting = call_from_another_thread();
  turn_until([&] { return have_held(); });
  ASSERT_TRUE(have_held());
  loop->shut_down();
  EXPECT_FALSE(waiting.get());
  held();
  auto later = std::async(std::launch::async, [this] {
    return loop->run_deferred([](EventThread::Done) { ADD_FAILURE() << "ran after the shut-down"; });
  });
  EXPECT_FALSE(later.get());
}

TEST_F(Deferred, OnTheEventThreadItRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(loop->run_deferred([&](EventThread::Done done) {
    ran = true;
    done();
  }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace orvane::shell::gtk
