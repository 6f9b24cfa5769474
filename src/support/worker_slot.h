#pragma once
// The process-wide control slot of one worker thread: a lock around the optional stop sender of
// the worker it started. Dropping the sender is the stop.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/stop_channel.h"
#include "support/threads.h"

namespace orvane {

class WorkerSlot {
 public:
  // The slot under its lock, for a call whose checks and start must not interleave with another.
  class Held {
   public:
    // A sender is stored; its worker may have ended on its own since.
    bool filled() const { return slot_.sender_.has_value(); }
    // Drops the stored sender: its worker ends at its next wait.
    void stop() { slot_.sender_.reset(); }
    // Drops the stored sender, stores a fresh one and starts `body(StopReceiver)` on a detached
    // thread from `start`. A thread that cannot be started leaves the slot empty and gives the
    // error text.
    template <class Body>
    std::expected<void, std::string> replace(const ThreadStart& start, Body body) {
      auto [sender, receiver] = make_stop_channel();
      slot_.sender_.emplace(std::move(sender));
      auto started = start_detached(start, [end = Running(slot_.ends_), stop = std::move(receiver),
                                            body = std::move(body)]() mutable {
        // Locals go in reverse order: the body and what it holds before the end is marked.
        Running ending = std::move(end);
        Body run = std::move(body);
        run(std::move(stop));
      });
      if (!started) slot_.sender_.reset();
      return started;
    }

   private:
    friend class WorkerSlot;
    explicit Held(WorkerSlot& slot) : slot_(slot), lock_(slot.mutex_) {}
    WorkerSlot& slot_;
    std::unique_lock<std::mutex> lock_;
  };

  Held hold() { return Held(*this); }
  void stop() { hold().stop(); }
  bool filled() { return hold().filled(); }

  // Workers started from this slot whose bodies have not yet returned and released what they hold.
  std::size_t running() const {
    std::lock_guard lock(ends_->mutex);
    return ends_->running;
  }
  // Waits at most `limit` until no more than `count` of them run; false on the limit.
  bool wait_until_running_at_most(std::size_t count, std::chrono::nanoseconds limit) const {
    std::unique_lock lock(ends_->mutex);
    return ends_->changed.wait_for(lock, limit, [&] { return ends_->running <= count; });
  }
  bool wait_until_idle(std::chrono::nanoseconds limit) const { return wait_until_running_at_most(0, limit); }

 private:
  struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t running = 0;
  };
  // Counts one worker from its start until it is destroyed.
  class Running {
   public:
    explicit Running(std::shared_ptr<Ends> ends) : ends_(std::move(ends)) {
      std::lock_guard lock(ends_->mutex);
      ++ends_->running;
    }
    Running(Running&& other) noexcept : ends_(std::move(other.ends_)) {}
    Running& operator=(Running&&) = delete;
    ~Running() {
      if (!ends_) return;
      std::lock_guard lock(ends_->mutex);
      --ends_->running;
      ends_->changed.notify_all();
    }

   private:
    std::shared_ptr<Ends> ends_;
  };

  std::mutex mutex_;
  std::optional<StopSender> sender_;
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
};

}  // namespace orvane
