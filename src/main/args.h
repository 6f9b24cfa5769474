#pragma once
// Decoding of command arguments, with the exact texts the pages receive.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge_protocol.h"
#include "shell/shell.h"

namespace orvane {

inline constexpr std::string_view channel_prefix = shell::bridge::channel_prefix;

// The id of a channel text, or none when the text is not of the channel form.
std::optional<uint32_t> parse_channel_id(std::string_view text);

// Decodes the arguments of one command, in the order the caller asks for them. Each getter gives
// the value, or the invalid-argument text for that key.
class ArgReader {
 public:
  ArgReader(std::string_view command, const shell::Payload& payload) : command_(command), payload_(payload) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<uint8_t, std::string> u8(std::string_view key) const;
  std::expected<uint32_t, std::string> u32(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view key) const;
  std::expected<std::optional<uint32_t>, std::string> optional_channel(std::string_view key) const;

 private:
  // The value under key, nullptr when absent; or the error text.
  std::expected<const nlohmann::json*, std::string> lookup(std::string_view key, bool required) const;
  std::string invalid(std::string_view key, std::string_view reason) const;
  std::expected<uint64_t, std::string> unsigned_integer(std::string_view key, uint64_t max, std::string_view type) const;

  std::string command_;
  const shell::Payload& payload_;
};

// How the JSON reader names a value that has the wrong type.
std::string describe_json(const nlohmann::json& value);

}  // namespace orvane
