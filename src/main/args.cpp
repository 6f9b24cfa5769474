/*
 * Reads a command's named arguments from its payload and turns each into a typed value or an error
 * text. Each reader gets its JSON value through lookup, then checks the type and converts it; the
 * errors are built by invalid, which names the key and the command. The optional readers treat an
 * absent key and a null alike as no value, while the required ones reject both. Reading changes
 * nothing in the payload, so keys can be read in any order.
 */
#include "main/args.h"

#include <charconv>

#include "support/json_text.h"

namespace orvane {

// Takes the prefix, one optional plus sign and decimal digits up to the end. After the prefix, +7
// and 007 both give 7, while ++7, -7 and an empty rest give none.
std::optional<uint32_t> parse_channel_id(std::string_view text) {
  if (!text.starts_with(channel_prefix)) return std::nullopt;
  std::string_view digits = text.substr(channel_prefix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit so that a long text cannot wrap the 64-bit value: it is at most
    // 4294967295 before a step, and ten times that plus 9 still fits. 4294967296 is refused at its
    // last digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

std::string describe_json(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + json_text(v);
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
std::string type_error(const nlohmann::json& v, std::string_view expected) {
  return "invalid type: " + describe_json(v) + ", expected " + std::string(expected);
}
}  // namespace

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

// Answers an error, a pointer into the payload, or null for an absent optional key. With required
// set the pointer is never null, which is why the required readers dereference it unchecked.
std::expected<const nlohmann::json*, std::string> ArgReader::lookup(std::string_view key, bool required) const {
  // A bytes payload has no keys, so it is an error for optional arguments too.
  if (std::holds_alternative<std::vector<uint8_t>>(payload_)) {
    return std::unexpected(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                            " but the IPC call used a bytes payload"));
  }
  const auto& json = std::get<nlohmann::json>(payload_);
  const nlohmann::json* found = nullptr;
  // A JSON payload that is not an object counts as one without the key.
  if (json.is_object()) {
    auto it = json.find(key);
    if (it != json.end()) found = &*it;
  }
  if (!found && required) {
    return std::unexpected(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
  }
  return found;
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return std::unexpected(invalid(key, type_error(**v, "a string")));
  return (*v)->get<std::string>();
}

std::expected<bool, std::string> ArgReader::boolean(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return std::unexpected(invalid(key, type_error(**v, "a boolean")));
  return (*v)->get<bool>();
}

// max is inclusive, and type only names the expected type in the error. For u8, 255 passes, 256 is
// an invalid value and 5.0 an invalid type, since JSON floats are not converted.
std::expected<uint64_t, std::string> ArgReader::unsigned_integer(std::string_view key, uint64_t max,
                                                                 std::string_view type) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  const auto& j = **v;
  if (j.is_number_integer()) {  // signed or unsigned storage alike
    // The unsigned test comes first because a stored value above INT64_MAX would turn negative as
    // int64_t. Without the sign test, -1 would convert to the largest uint64_t and pass a max that
    // high.
    bool negative = !j.is_number_unsigned() && j.get<int64_t>() < 0;
    if (negative || j.get<uint64_t>() > max)
      return std::unexpected(invalid(key, "invalid value: integer `" + j.dump() + "`, expected " + std::string(type)));
    return j.get<uint64_t>();
  }
  return std::unexpected(invalid(key, type_error(j, type)));
}

std::expected<uint8_t, std::string> ArgReader::u8(std::string_view key) const {
  auto n = unsigned_integer(key, UINT8_MAX, "u8");
  if (!n) return std::unexpected(n.error());
  return static_cast<uint8_t>(*n);
}

std::expected<uint32_t, std::string> ArgReader::u32(std::string_view key) const {
  auto n = unsigned_integer(key, UINT32_MAX, "u32");
  if (!n) return std::unexpected(n.error());
  return static_cast<uint32_t>(*n);
}

std::expected<std::vector<std::string>, std::string> ArgReader::texts(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return std::unexpected(v.error());
  const auto& j = **v;
  if (!j.is_array()) return std::unexpected(invalid(key, type_error(j, "a sequence")));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    // One element of another type fails the whole list, and the error names the list's key, not
    // the position.
    if (!e.is_string()) return std::unexpected(invalid(key, type_error(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::expected<std::optional<bool>, std::string> ArgReader::optional_boolean(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<bool>{};
  if (!(*v)->is_boolean()) return std::unexpected(invalid(key, type_error(**v, "a boolean")));
  return std::optional<bool>((*v)->get<bool>());
}

std::expected<std::optional<uint32_t>, std::string> ArgReader::optional_channel(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<uint32_t>{};
  if (!(*v)->is_string()) return std::unexpected(invalid(key, type_error(**v, "a string")));
  const auto& s = (*v)->get_ref<const std::string&>();
  auto id = parse_channel_id(s);
  if (!id) {
    return std::unexpected(invalid(
        key, "invalid channel value `" + s + "`, expected a string in the `" + std::string(channel_prefix) + "ID` format"));
  }
  return std::optional<uint32_t>(*id);
}

}  // namespace orvane
