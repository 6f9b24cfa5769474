#pragma once
// A fake updater: scripted results for make, check, download and install, and a record of calls.
#include <functional>
#include <mutex>

#include "desktop/update/updater.h"

namespace orvane::fakes {

struct FakeUpdater : Updater {
  struct Script {
    std::string make_error;  // non-empty: make fails with it
    std::expected<std::optional<UpdateRecord>, std::string> check = std::nullopt;
    std::expected<std::vector<uint8_t>, std::string> download = std::vector<uint8_t>{'M', 'Z'};
    // Called for install; the default reports that the installer started.
    std::function<std::expected<void, std::string>()> install = [] { return std::expected<void, std::string>(); };
  };
  Script script;
  std::mutex mutex;
  std::vector<std::string> calls;  // "make", "check", "download", "install"
  std::vector<UpdaterSettings> settings;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::expected<std::unique_ptr<UpdateSession>, std::string> make(const UpdaterSettings& s) override;
};

}  // namespace orvane::fakes
