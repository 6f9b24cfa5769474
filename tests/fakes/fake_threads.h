#pragma once
// Threads for tests: a start that fails, and a worker slot filled by a worker that only hands its
// stop receiver back.
#include <atomic>
#include <future>
#include <memory>
#include <system_error>

#include "support/threads.h"
#include "support/worker_slot.h"

namespace orvane::fakes {

// The first `count` starts fail as the system's do when it has no thread to give.
inline ThreadStart failing_thread_starts(int count) {
  auto left = std::make_shared<std::atomic<int>>(count);
  return [left](std::move_only_function<void()> body) -> std::thread {
    if (left->fetch_sub(1) > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return start_thread(std::move(body));
  };
}

// Fills the slot as a worker's start does; the receiver tells whether that worker was stopped.
inline StopReceiver fill(WorkerSlot& slot) {
  std::promise<StopReceiver> given;
  auto receiver = given.get_future();
  auto started = slot.hold().replace(start_thread, [given = std::move(given)](StopReceiver stop) mutable {
    given.set_value(std::move(stop));
  });
  if (!started) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return receiver.get();
}

}  // namespace orvane::fakes
