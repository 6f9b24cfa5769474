#pragma once
// The compiled-in table of known games: executable file name (lower case, with ".exe") to the
// title pages are shown.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct KnownGame {
  std::string_view name;
  std::string_view title;
};

// Sorted by name (byte order), names distinct.
extern const std::array<KnownGame, 97> known_games;

// The title of the row whose name is exactly `name` (a name in key form), or none. The title has
// static lifetime. No allocation, no lock: safe from any thread.
std::optional<std::string_view> game_title(std::string_view name);

// The key form of an executable name: UTF-8 (unpaired surrogates become U+FFFD) with the ASCII
// capitals lowered and every other byte left as it is.
std::string key_form(std::u16string_view exe_name);

}  // namespace orvane
