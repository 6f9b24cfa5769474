#include "games/detect.h"

#include "games/known_games.h"

namespace orvane {

namespace {
constexpr int foreground_priority = 3;
constexpr int hint_priority = 2;
constexpr int other_priority = 1;
}  // namespace

std::optional<GameProcess> detect_game_process(platform::Processes& processes, std::string_view hint) {
  auto own_session = processes.session_of(processes.current_pid());
  if (!own_session) return std::nullopt;
  auto snapshot = processes.snapshot();
  if (!snapshot) return std::nullopt;
  const uint32_t foreground = processes.foreground_pid();

  GameProcess best;
  int best_priority = 0;
  auto visit = [&](const platform::ProcessEntry& entry) {
    auto title = game_title(key_form(entry.exe_name));
    if (!title) return;
    int priority = entry.pid == foreground ? foreground_priority : *title == hint ? hint_priority : other_priority;
    // Another user's game never counts.
    auto session = processes.session_of(entry.pid);
    if (!session || *session != *own_session) return;
    // Equals never replace: the first listed wins among them.
    if (priority > best_priority) {
      best = GameProcess{*title, entry.pid};
      best_priority = priority;
    }
  };
  // A list not read to its end proves nothing, not even a game already found.
  if (snapshot->walk(visit) != platform::WalkEnd::no_more_entries) return std::nullopt;
  return best;
}

std::optional<std::string_view> detect_game(platform::Processes& processes, std::string_view hint) {
  auto found = detect_game_process(processes, hint);
  if (!found) return std::nullopt;
  return found->title;
}

}  // namespace orvane
