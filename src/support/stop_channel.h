#pragma once
// A stop channel carries no messages: dropping the sender is the stop. The receiver waits with a
// time-out that is also the worker's period.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvane {

namespace detail {
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
};
}  // namespace detail

enum class WaitResult { timeout, stopped };

class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  StopSender& operator=(const StopSender&) = delete;
  ~StopSender() { close(); }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::StopState> state_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : state_(std::move(s)) {}

  // Waits until the sender is dropped or the period has passed.
  WaitResult wait_for(std::chrono::nanoseconds period) {
    std::unique_lock lock(state_->mutex);
    if (state_->changed.wait_for(lock, period, [&] { return state_->closed; })) return WaitResult::stopped;
    return WaitResult::timeout;
  }
  bool stopped() {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 private:
  std::shared_ptr<detail::StopState> state_;
};

struct StopPair {
  StopSender sender;
  StopReceiver receiver;
};

inline StopPair make_stop_channel() {
  auto state = std::make_shared<detail::StopState>();
  return StopPair{StopSender(state), StopReceiver(state)};
}

}  // namespace orvane
