#pragma once
// update_client: asks the updater for a newer release and, on request, installs it.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "shell/shell.h"

namespace orvane {

inline constexpr std::chrono::milliseconds update_request_limit{45000};

struct UpdateClientOptions {
  std::chrono::milliseconds request_limit = update_request_limit;  // tests shorten it
  std::function<void()> stop_ducking;                               // empty: the real one
};

// Taken just before an install, released when the install fails; a successful install ends the
// process with it held.
class InstallLock {
 public:
  bool try_take() { return !held_.exchange(true); }
  void release() { held_.store(false); }
  bool held() const { return held_.load(); }

 private:
  std::atomic<bool> held_{false};
};
InstallLock& install_lock();

// The reply: null, the new version's text, or an error text. None when the installer has started,
// which ends the process.
std::optional<shell::Reply> update_client(shell::App& app, bool install, const UpdateClientOptions& options = {});

}  // namespace orvane
