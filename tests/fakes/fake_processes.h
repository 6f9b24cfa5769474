#pragma once
// A process list that tests write: what each detection pass sees.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace orvane::fakes {

struct FakeProcess {
  uint32_t pid = 0;
  std::u16string exe_name;
  std::optional<uint32_t> session = 1;  // none: the session cannot be read
};

struct ProcessWorld {
  std::vector<FakeProcess> processes;
  uint32_t foreground = 0;
  std::optional<uint32_t> own_session = 1;  // none: the own session cannot be read
  bool snapshot_fails = false;
  platform::WalkEnd end = platform::WalkEnd::no_more_entries;  // how the walk ends after the list
};

// The fake's own process id.
inline constexpr uint32_t fake_own_pid = 4242;

struct FakeProcesses : platform::Processes {
  // Pass n (counted from 0) sees script[n], or the last world once the script is used up. A pass
  // starts with its call of current_pid().
  void script(std::vector<ProcessWorld> worlds);
  void set(ProcessWorld world) { script({std::move(world)}); }
  // Waits until at least `count` passes have started; false after the time-out.
  bool wait_for_passes(std::size_t count);
  std::size_t passes();

  uint32_t current_pid() override;
  std::optional<uint32_t> session_of(uint32_t pid) override;
  uint32_t foreground_pid() override;
  std::unique_ptr<platform::ProcessSnapshot> snapshot() override;

 private:
  const ProcessWorld& world() const;  // under the lock

  std::mutex mutex_;
  std::condition_variable pass_started_;
  std::vector<ProcessWorld> script_{ProcessWorld{}};
  std::size_t passes_ = 0;
};

}  // namespace orvane::fakes
