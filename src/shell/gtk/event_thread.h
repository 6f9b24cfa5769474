#pragma once
// The GTK event thread as other threads reach it: work is queued on the default main context and
// the caller waits for it. Once the loop has shut down, queued and new work fails instead of
// hanging the caller.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>

namespace orvane::shell::gtk {

class EventThread : public std::enable_shared_from_this<EventThread> {
 public:
  // The calling thread becomes the event thread.
  static std::shared_ptr<EventThread> create();

  bool is_current() const { return std::this_thread::get_id() == owner_; }

  // Runs `fn` on the event thread: directly when called there, otherwise queued and waited for.
  // False when the loop has shut down and `fn` did not run.
  bool run(std::function<void()> fn);

  // Like run(), with the result of `fn`; none when it did not run.
  template <class F, class R = std::invoke_result_t<F&>>
  std::optional<R> call(F fn) {
    std::optional<R> out;
    if (!run([&] { out.emplace(fn()); })) return std::nullopt;
    return out;
  }

  // Runs `fn` on the event thread and waits until the `done` it is given has been called, which
  // may be at a later turn of the loop. False when the loop shut down first. Called on the event
  // thread, it cannot wait: `fn` runs at once and `done` does nothing.
  using Done = std::function<void()>;
  bool run_deferred(std::function<void(Done done)> fn);

  // Queues `fn` for a later turn of the loop, from any thread, without waiting. Dropped once the
  // loop has shut down.
  void post(std::function<void()> fn);

  // Event thread only: fails every caller still waiting and every later call from other threads.
  void shut_down();
  bool is_shut_down();

 private:
  struct Job;
  EventThread() : owner_(std::this_thread::get_id()) {}
  bool enqueue(const std::shared_ptr<Job>& job);
  static int dispatch(void* data);
  static void release(void* data);

  std::thread::id owner_;
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<Job>> waiting_;
};

}  // namespace orvane::shell::gtk
