#include "games/game_watch.h"

#include "games/detect.h"
#include "platform/facilities.h"
#include "support/json_text.h"
#include "support/threads.h"

namespace orvane {

WorkerSlot game_watch_slot;

std::string game_message(std::optional<std::string_view> result) {
  if (!result) return "null";
  return json_text(*result);
}

void game_watch_thread(platform::Processes& processes, StopReceiver stop, std::unique_ptr<shell::PageChannel> on_game,
                       std::chrono::nanoseconds period) {
  bool first = true;
  std::optional<std::string_view> previous;
  for (;;) {
    // A failed pass gives no hint.
    std::string_view hint = previous.value_or("");
    auto result = detect_game(processes, hint);
    // Titles come from the one table, so equal text means the same game, whichever executable.
    if (first || result != previous) {
      if (!on_game->send_json(game_message(result))) return;
    }
    if (stop.wait_for(period) == WaitResult::stopped) return;
    previous = result;
    first = false;
  }
}

shell::Status game_watch(shell::App& app, std::unique_ptr<shell::PageChannel> on_game) {
  auto slot = game_watch_slot.hold();
  // The older watcher ends at its next wait.
  slot.stop();
  if (!on_game) return {};
  auto& facilities = app.facilities();
  platform::Processes& processes = *facilities.processes;
  return slot.replace(facilities.threads, [&processes, channel = std::move(on_game)](StopReceiver stop) mutable {
    game_watch_thread(processes, std::move(stop), std::move(channel), game_watch_period);
  });
}

}  // namespace orvane
