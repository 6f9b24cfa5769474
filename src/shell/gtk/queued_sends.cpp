#include "shell/gtk/queued_sends.h"

namespace orvane::shell::gtk {

bool QueuedSends::send(EventThread& loop, std::function<bool()> deliver) {
  if (state_->failed.load() || loop.is_shut_down()) return false;
  auto job = [state = state_, deliver = std::move(deliver)] {
    if (!state->failed.load() && !deliver()) state->failed.store(true);
    state->queued.fetch_sub(1);
  };
  // Work queued before this send runs first, so a waiting send also waits for those.
  if (state_->queued.fetch_add(1) >= queue_limit || loop.is_current()) {
    if (!loop.run(job)) return false;
    return !state_->failed.load();
  }
  loop.post(std::move(job));
  return true;
}

}  // namespace orvane::shell::gtk
