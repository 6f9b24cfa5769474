#pragma once
// One channel's messages handed to the event thread without waiting for it: a sender such as the
// capture thread then does not wake twice per message. A delivery that fails on the event thread
// is remembered, and the channel's next send reports it. A send made while a few are still queued
// waits for them, so a sender faster than the page cannot queue without bound.
#include <atomic>
#include <functional>
#include <memory>

#include "shell/gtk/event_thread.h"

namespace orvane::shell::gtk {

class QueuedSends {
 public:
  // Sends beyond this many still queued wait.
  static constexpr int queue_limit = 4;

  // `deliver` runs on the event thread and says whether the message was delivered. False when an
  // earlier delivery failed or the loop has shut down; when the send had to wait (or was made on
  // the event thread), also when this delivery failed.
  bool send(EventThread& loop, std::function<bool()> deliver);

 private:
  struct State {
    std::atomic<bool> failed{false};
    std::atomic<int> queued{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvane::shell::gtk
