#pragma once
#include <string_view>

namespace orvane {

// The text without the ASCII white space (space, tab, CR, LF, FF, VT) at either end.
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\r\n\f\v";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace orvane
