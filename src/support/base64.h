#pragma once
// Standard base64 (RFC 4648, with padding) as minisign files and the updater settings use it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

std::expected<std::vector<uint8_t>, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace orvane
