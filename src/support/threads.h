#pragma once
// Worker threads that keep their failures to themselves: an exception that leaves a worker's body
// ends that worker alone instead of the process, and a thread that cannot be started is an error
// its starter answers rather than an exception.
#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace orvane {

// A joinable thread running `body`. Throws std::system_error when no thread can be started.
template <class Body>
std::thread guarded_thread(Body body) {
  return std::thread([body = std::move(body)]() mutable noexcept {
    try {
      body();
    } catch (...) {
    }
  });
}

// How the workers get their threads: a joinable thread running the body, or std::system_error
// when the system has none to give.
using ThreadStart = std::function<std::thread(std::move_only_function<void()>)>;

inline std::thread start_thread(std::move_only_function<void()> body) { return guarded_thread(std::move(body)); }

// `body` on a detached thread from `start`; the error text when no thread can be started.
template <class Body>
std::expected<void, std::string> start_detached(const ThreadStart& start, Body body) {
  try {
    start(std::move(body)).detach();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

template <class Body>
std::expected<void, std::string> start_detached(Body body) {
  return start_detached(ThreadStart(start_thread), std::move(body));
}

}  // namespace orvane
