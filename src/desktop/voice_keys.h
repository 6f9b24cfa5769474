#pragma once
#include "support/worker_slot.h"

namespace orvane {

// The key poller's control slot; emptying it ends the poller.
extern WorkerSlot voice_keys_slot;

}  // namespace orvane
