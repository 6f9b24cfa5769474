#pragma once
// Compact JSON text of a value. Text from outside (system error messages, process names, page
// data) need not be valid UTF-8; invalid sequences become U+FFFD instead of making the writer throw.
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane
