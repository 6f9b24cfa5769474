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
  std::lock_guard lock(game_watch_slot.mutex);
  // The older watcher ends at its next wait.
  game_watch_slot.sender.reset();
  if (!on_game) return {};
  auto [sender, receiver] = make_stop_channel();
  game_watch_slot.sender.emplace(std::move(sender));
  platform::Processes& processes = *app.facilities().processes;
  auto started = start_detached([&processes, stop = std::move(receiver), channel = std::move(on_game)]() mutable {
    game_watch_thread(processes, std::move(stop), std::move(channel), game_watch_period);
  });
  // No watcher: the slot is left empty, so a later call can start one.
  if (!started) game_watch_slot.sender.reset();
  return started;
}

}  // namespace orvane
