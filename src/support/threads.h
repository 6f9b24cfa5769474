#pragma once
// Worker threads that keep their failures to themselves: an exception that leaves a worker's body
// ends that worker alone instead of the process, and a thread that cannot be started is an error
// its starter answers rather than an exception.
#include <atomic>
#include <expected>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace orvane {

namespace detail {
inline std::atomic<int> failing_thread_starts{0};
}  // namespace detail

// Tests: the next `count` starts fail as the system's would when it has no thread to give.
inline void fail_thread_starts_for_tests(int count) { detail::failing_thread_starts = count; }

// A joinable thread running `body`. Throws std::system_error when no thread can be started.
template <class Body>
std::thread guarded_thread(Body body) {
  if (detail::failing_thread_starts.load() > 0 && detail::failing_thread_starts.fetch_sub(1) > 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread([body = std::move(body)]() mutable noexcept {
    try {
      body();
    } catch (...) {
    }
  });
}

// `body` on a detached thread; the error text when no thread can be started.
template <class Body>
std::expected<void, std::string> start_detached(Body body) {
  try {
    guarded_thread(std::move(body)).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace orvane
