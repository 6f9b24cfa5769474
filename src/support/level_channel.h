/*
 * Hands bytes from one thread to another through a LevelState that both ends own jointly. Its one
 * mutex guards the queue and the two gone flags, and the condition variable wakes the receiver
 * after a push or when the sender goes away. Neither end keeps state of its own beyond the shared
 * pointer, so whichever end is destroyed last frees the queue.
 */
#pragma once
// An unbounded channel of 8-bit levels with one sender and one receiver. Dropping the sender
// closes it; a send fails once the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane {

namespace detail {
struct LevelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<uint8_t> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

class LevelSender {
 public:
  explicit LevelSender(std::shared_ptr<detail::LevelState> s) : state_(std::move(s)) {}
  LevelSender(LevelSender&&) noexcept = default;
  LevelSender& operator=(LevelSender&&) = delete;
  LevelSender(const LevelSender&) = delete;
  ~LevelSender() {
    // Moving from a sender empties its pointer, so the husk left behind must not mark the channel
    // as closed.
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
  }
  // False when the receiver has been dropped.
  bool send(uint8_t level) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone) return false;
      state_->queue.push_back(level);
    }
    state_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::LevelState> state_;
};

struct LevelReceived {
  enum Kind { level, timeout, closed } kind;
  uint8_t value = 0;
};

class LevelReceiver {
 public:
  explicit LevelReceiver(std::shared_ptr<detail::LevelState> s) : state_(std::move(s)) {}
  LevelReceiver(LevelReceiver&&) noexcept = default;
  LevelReceiver& operator=(LevelReceiver&&) = delete;
  LevelReceiver(const LevelReceiver&) = delete;
  ~LevelReceiver() {
    if (!state_) return;
    // No notification is needed here, since send never waits; it only reads the flag under the
    // lock.
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }
  // Queued levels come first, even after the sender is gone.
  LevelReceived receive_for(std::chrono::nanoseconds wait) {
    std::unique_lock lock(state_->mutex);
    // The predicate is tested again after each wake-up, so a spurious one does not end the wait
    // early.
    state_->changed.wait_for(lock, wait, [&] { return !state_->queue.empty() || state_->sender_gone; });
    if (!state_->queue.empty()) {
      uint8_t v = state_->queue.front();
      state_->queue.pop_front();
      return {LevelReceived::level, v};
    }
    // Reached only with an empty queue, so closed is not reported while levels are left.
    if (state_->sender_gone) return {LevelReceived::closed};
    return {LevelReceived::timeout};
  }

 private:
  std::shared_ptr<detail::LevelState> state_;
};

struct LevelPair {
  LevelSender sender;
  LevelReceiver receiver;
};

inline LevelPair make_level_channel() {
  auto state = std::make_shared<detail::LevelState>();
  return LevelPair{LevelSender(state), LevelReceiver(state)};
}

}  // namespace orvane
