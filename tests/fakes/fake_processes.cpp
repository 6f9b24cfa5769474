/*
 * Answers process queries from a script of worlds, one for each pass. current_pid() starts a pass
 * by raising the counter, and the other queries then read the world that the counter selects, so a
 * pass must call it first. Tests can replace the script or wait for passes from another thread.
 */
#include "fakes/fake_processes.h"

#include <chrono>

namespace orvane::fakes {

namespace {

class FakeSnapshot final : public platform::ProcessSnapshot {
 public:
  FakeSnapshot(std::vector<FakeProcess> processes, platform::WalkEnd end)
      : processes_(std::move(processes)), end_(end) {}
  platform::WalkEnd walk(platform::EntryVisitor visit) override {
    for (const auto& p : processes_) visit(platform::ProcessEntry{p.pid, p.exe_name});
    return end_;
  }

 private:
  std::vector<FakeProcess> processes_;
  platform::WalkEnd end_;
};

}  // namespace

void FakeProcesses::script(std::vector<ProcessWorld> worlds) {
  std::lock_guard lock(mutex_);
  // world() needs at least one entry to fall back on, so an empty script becomes one default
  // world.
  if (worlds.empty()) worlds.emplace_back();
  script_ = std::move(worlds);
  passes_ = 0;
}

bool FakeProcesses::wait_for_passes(std::size_t count) {
  std::unique_lock lock(mutex_);
  return pass_started_.wait_for(lock, std::chrono::seconds(10), [&] { return passes_ >= count; });
}

std::size_t FakeProcesses::passes() {
  std::lock_guard lock(mutex_);
  return passes_;
}

// With two worlds, passes 1, 2 and 3 give the indexes 0, 1 and 1. The reference holds just while
// the lock is held, since script() replaces the list.
const ProcessWorld& FakeProcesses::world() const {
  // current_pid() has counted the running pass already.
  std::size_t index = passes_ == 0 ? 0 : passes_ - 1;
  return script_[std::min(index, script_.size() - 1)];
}

uint32_t FakeProcesses::current_pid() {
  {
    std::lock_guard lock(mutex_);
    ++passes_;
  }
  pass_started_.notify_all();
  return fake_own_pid;
}

std::optional<uint32_t> FakeProcesses::session_of(uint32_t pid) {
  std::lock_guard lock(mutex_);
  const auto& w = world();
  // The own process is answered from own_session, even if the list has an entry with the same pid.
  if (pid == fake_own_pid) return w.own_session;
  for (const auto& p : w.processes)
    if (p.pid == pid) return p.session;
  return std::nullopt;
}

uint32_t FakeProcesses::foreground_pid() {
  std::lock_guard lock(mutex_);
  return world().foreground;
}

std::unique_ptr<platform::ProcessSnapshot> FakeProcesses::snapshot() {
  std::lock_guard lock(mutex_);
  const auto& w = world();
  if (w.snapshot_fails) return nullptr;
  // The snapshot gets its own copy of the list, so a later script() does not change a walk.
  return std::make_unique<FakeSnapshot>(w.processes, w.end);
}

}  // namespace orvane::fakes
