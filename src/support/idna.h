#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// UTS #46 ToASCII of a UTF-8 domain as URL host parsing asks for it: non-transitional, joiner and
// bidi checks on, no hyphen, STD3 or DNS-length rules. std::nullopt when the domain is invalid.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace orvane
