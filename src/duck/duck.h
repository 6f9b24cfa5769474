#pragma once
// Lowers the known games' audio sessions while the main page keeps sending levels.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/audio.h"
#include "platform/processes.h"
#include "support/level_channel.h"
#include "support/threads.h"

namespace orvane {

inline constexpr std::string_view audio_unavailable = "Windows Audio unavailable";
// How long a level stays in force without a new one.
inline constexpr std::chrono::milliseconds duck_lapse{4000};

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

// How a worker is started and how long its levels last.
struct DuckOptions {
  ThreadStart threads = start_thread;
  std::chrono::milliseconds lapse = duck_lapse;
};

// Sends the level (at most 90) to the duck worker, starting one for a non-zero level when none
// runs. The facilities must outlive the worker, up to `stop_ducking`. While `paused` answers true
// (an install is under way) nothing is sent and no worker starts; it is asked under the slot's
// lock, so a `stop_ducking` that follows it finds every worker there is. A thread that cannot be
// started leaves the slot empty and answers its error text.
std::expected<void, std::string> game_duck(platform::Audio& audio, platform::Processes& processes, uint8_t percent,
                                           bool (*paused)() = nullptr, const DuckOptions& options = {});

void duck_loop(platform::Audio& audio, platform::Processes& processes, LevelReceiver levels,
               std::chrono::milliseconds lapse = duck_lapse);

// Puts the volume back unless somebody changed it since it was lowered.
void restore_ducked_session(DuckedSession& session);

// Ends the duck worker; returns once every lowered volume is restored.
void stop_ducking();

}  // namespace orvane
