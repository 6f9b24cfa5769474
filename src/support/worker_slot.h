#pragma once
// The process-wide control slot of one worker thread.
#include <mutex>
#include <optional>

#include "support/stop_channel.h"

namespace orvane {

struct WorkerSlot {
  std::mutex mutex;
  std::optional<StopSender> sender;
};

// Takes the sender out under the lock and drops it there: the worker then ends.
inline void stop_worker(WorkerSlot& slot) {
  std::lock_guard lock(slot.mutex);
  slot.sender.reset();
}

}  // namespace orvane
