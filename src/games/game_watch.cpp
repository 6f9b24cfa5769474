#include "games/game_watch.h"

#include <thread>

#include "games/detect.h"
#include "platform/facilities.h"

namespace orvane {

WorkerSlot game_watch_slot;

std::optional<std::string> game_message(std::optional<std::string_view> result) {
  if (!result) return std::string("null");
  try {
    return nlohmann::json(std::string(*result)).dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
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
      auto message = game_message(result);
      if (!message || !on_game->send_json(*message)) return;
    }
    if (stop.wait_for(period) == WaitResult::stopped) return;
    previous = result;
    first = false;
  }
}

void game_watch(shell::App& app, std::unique_ptr<shell::PageChannel> on_game) {
  std::lock_guard lock(game_watch_slot.mutex);
  // The older watcher ends at its next wait.
  game_watch_slot.sender.reset();
  if (!on_game) return;
  auto [sender, receiver] = make_stop_channel();
  game_watch_slot.sender.emplace(std::move(sender));
  platform::Processes& processes = *app.facilities().processes;
  std::thread(game_watch_thread, std::ref(processes), std::move(receiver), std::move(on_game), game_watch_period)
      .detach();
}

}  // namespace orvane
