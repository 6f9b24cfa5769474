#pragma once
// One detection pass over the process list of the user's own session.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/processes.h"

namespace orvane {

// The running game as the metrics sampler sees it.
struct GameProcess {
  std::string_view title;  // from known_games (static lifetime), or empty when no game runs
  uint32_t pid = 0;        // 0 when the title is empty
};

// A title; the empty text when no known game runs in the own session; none when the pass
// failed. Among the matches: the foreground window's owner, then a game titled `hint`, then the
// first one listed.
std::optional<std::string_view> detect_game(platform::Processes& processes, std::string_view hint);

// The same pass, with the chosen process's id; none when the pass failed.
std::optional<GameProcess> detect_game_process(platform::Processes& processes, std::string_view hint);

}  // namespace orvane
