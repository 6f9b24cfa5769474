#include "duck/duck.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "games/known_games.h"
#include "platform/audio_sessions.h"
#include "support/threads.h"

namespace orvane {

namespace {

constexpr uint8_t max_level = 90;

// Ids of the known games' processes in the own session; short or empty when a step fails.
std::vector<uint32_t> game_processes(platform::Processes& processes) {
  std::vector<uint32_t> pids;
  auto own_session = processes.session_of(processes.current_pid());
  if (!own_session) return pids;
  auto snapshot = processes.snapshot();
  if (!snapshot) return pids;
  auto visit = [&](const platform::ProcessEntry& entry) {
    if (!game_title(key_form(entry.exe_name))) return;
    auto session = processes.session_of(entry.pid);
    if (session && *session == *own_session) pids.push_back(entry.pid);
  };
  // What the walk gathered before a failure still stands.
  snapshot->walk(visit);
  return pids;
}

void lower(platform::Audio& audio, platform::Processes& processes, uint8_t level,
           std::vector<DuckedSession>& ducked) {
  const float factor = static_cast<float>(level) / -100.0f + 1.0f;
  auto games = game_processes(processes);
  if (games.empty()) return;
  platform::walk_active_sessions(audio, [&](platform::AudioSession& session, uint32_t owner) {
    if (std::find(games.begin(), games.end(), owner) == games.end()) return;
    auto control = session.volume_control();
    if (!control) return;
    auto before = control->volume();
    if (!before) return;
    const float lowered = factor * *before;
    // Room first: once the volume is set, the entry must be kept, or nothing would restore it.
    ducked.reserve(ducked.size() + 1);
    if (!control->set_volume(lowered)) return;
    ducked.push_back(DuckedSession{std::move(control), *before, lowered});
  });
}

void restore_all(std::vector<DuckedSession>& ducked) {
  for (auto& entry : ducked) {
    // One session that fails does not keep the others lowered.
    try {
      restore_ducked_session(entry);
    } catch (...) {
    }
    entry.volume.reset();
  }
  ducked.clear();
}

}  // namespace

DuckSlot& duck_slot() {
  static DuckSlot slot;
  return slot;
}

void restore_ducked_session(DuckedSession& session) {
  auto current = session.volume->volume();
  if (!current) return;
  // Anything else means the user or the game moved it meanwhile: theirs stands.
  if (std::fabs(*current - session.lowered) < 0.001f) session.volume->set_volume(session.before);
}

void duck_loop(platform::Audio& audio, platform::Processes& processes, LevelReceiver levels,
               std::chrono::milliseconds lapse) {
  auto com = audio.start_thread();
  if (!com) return;
  uint8_t current = 0;
  std::vector<DuckedSession> ducked;
  try {
    for (;;) {
      auto got = levels.receive_for(lapse);
      if (got.kind == LevelReceived::closed) break;
      const uint8_t level = got.kind == LevelReceived::level ? got.value : 0;
      if (level == current) continue;
      restore_all(ducked);
      current = level;
      if (current == 0) continue;
      lower(audio, processes, current, ducked);
    }
  } catch (...) {
    // A failure inside the worker ends the worker alone; what it lowered still comes back, and
    // the dropped receiver makes the next game_duck answer that audio is unavailable.
  }
  restore_all(ducked);
  com.reset();
}

std::expected<void, std::string> game_duck(platform::Audio& audio, platform::Processes& processes, uint8_t percent,
                                           bool (*paused)(), const DuckOptions& options) {
  auto& slot = duck_slot();
  std::lock_guard lock(slot.mutex);
  if (paused && paused()) return {};
  if (percent == 0 && !slot.worker) return {};
  if (!slot.worker) {
    auto [sender, receiver] = make_level_channel();
    try {
      auto thread = options.threads([&audio, &processes, receiver = std::move(receiver), lapse = options.lapse]() mutable {
        duck_loop(audio, processes, std::move(receiver), lapse);
      });
      slot.worker.emplace(DuckWorker{std::move(sender), std::move(thread)});
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
  if (!slot.worker->sender.send(std::min(percent, max_level))) return std::unexpected(std::string(audio_unavailable));
  return {};
}

void stop_ducking() {
  auto& slot = duck_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.worker) return;
  DuckWorker worker = std::move(*slot.worker);
  slot.worker.reset();
  {
    LevelSender dropped = std::move(worker.sender);
  }
  worker.thread.join();
}

}  // namespace orvane
