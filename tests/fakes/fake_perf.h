#pragma once
// System times that tests script: reading n gives script[n], the last entry once it is used up.
#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/perf.h"

namespace orvane::fakes {

struct FakePerf : platform::Perf {
  explicit FakePerf(std::vector<std::optional<platform::SystemTimes>> s) : script(std::move(s)) {}

  std::optional<platform::SystemTimes> system_times() override {
    std::lock_guard lock(mutex);
    if (script.empty()) return std::nullopt;
    auto i = std::min(reads, script.size() - 1);
    ++reads;
    return script[i];
  }
  std::optional<std::filesystem::path> program_files() override { return folder; }
  std::optional<std::string> run_captured(const std::filesystem::path&, const std::vector<std::string>&) override {
    return std::nullopt;
  }

  std::mutex mutex;
  std::vector<std::optional<platform::SystemTimes>> script;
  std::size_t reads = 0;
  std::optional<std::filesystem::path> folder;
};

}  // namespace orvane::fakes
