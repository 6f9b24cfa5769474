#pragma once
// A default-browser launcher that records the addresses it was handed.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/launch.h"

namespace orvane::fakes {

struct FakeLauncher : platform::Launcher {
  bool open_default(const std::string& address) override {
    std::lock_guard lock(mutex);
    opened.push_back(address);
    return succeed;
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(opened, {});
  }

  std::mutex mutex;
  std::vector<std::string> opened;
  bool succeed = true;  // false: no browser could be started
};

}  // namespace orvane::fakes
