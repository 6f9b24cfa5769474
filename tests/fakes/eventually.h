#pragma once
// Waiting in tests for something another thread or process does: ask until it holds, or give up
// after a limit long enough that only a fault reaches it.
#include <chrono>
#include <concepts>
#include <thread>

namespace orvane::fakes {

inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(10);

// Asks `ready` until it holds, running `between` before each new ask (a main loop's turn, say);
// whether it held within `limit`.
template <std::predicate Ready, std::invocable Between>
bool eventually(Ready&& ready, Between&& between, std::chrono::milliseconds limit = patience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    between();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

template <std::predicate Ready>
bool eventually(Ready&& ready, std::chrono::milliseconds limit = patience) {
  return eventually(ready, [] {}, limit);
}

}  // namespace orvane::fakes
