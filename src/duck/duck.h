#pragma once
// Lowers the known games' audio sessions while the main page keeps sending levels.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/audio.h"
#include "platform/processes.h"
#include "support/level_channel.h"

namespace orvane {

inline constexpr std::string_view audio_unavailable = "Windows Audio unavailable";

struct DuckedSession {
  std::unique_ptr<platform::SessionVolume> volume;
  float before = 0.0f;
  float lowered = 0.0f;
};

struct DuckWorker {
  LevelSender sender;
  std::thread thread;
};

struct DuckSlot {
  std::mutex mutex;
  std::optional<DuckWorker> worker;
};

DuckSlot& duck_slot();

// Sends the level (at most 90) to the duck worker, starting one for a non-zero level when none
// runs. The facilities must outlive the worker, up to `stop_ducking`.
std::expected<void, std::string_view> game_duck(platform::Audio& audio, platform::Processes& processes,
                                                uint8_t percent);

void duck_loop(platform::Audio& audio, platform::Processes& processes, LevelReceiver levels);

// Puts the volume back unless somebody changed it since it was lowered.
void restore_ducked_session(DuckedSession& session);

// Ends the duck worker; returns once every lowered volume is restored.
void stop_ducking();

// How long a level stays in force without a new one. Tests shorten it.
void set_duck_lapse_for_tests(std::chrono::milliseconds lapse);

}  // namespace orvane
