#pragma once
// update_client: asks the updater for a newer release and, on request, installs it.
#include <atomic>
#include <functional>
#include <optional>

#include "shell/shell.h"

namespace orvane {

class Updater;

// What update_client works with: the application's updater, and the stop of ducking that comes
// before an installer runs.
struct UpdateClient {
  Updater* updater = nullptr;
  std::function<void()> stop_ducking;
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
std::optional<shell::Reply> update_client(shell::App& app, const UpdateClient& client, bool install);

}  // namespace orvane
