/*
 * Parses what a page posts to the shell, builds the text of replies, and keeps the record of the
 * document that may call. A commit clears the identity, a hello then sets it, and later calls are
 * compared with that identity and the recorded address. Malformed input gives an empty optional,
 * not a partly filled message.
 */
#include "shell/bridge_message.h"

#include "shell/bridge_protocol.h"
#include "support/base64.h"
#include "support/url.h"

namespace orvane::shell {

using nlohmann::json;

namespace {

std::optional<std::string> string_at(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // The JSON reader takes a NUL byte for the end of its input.
  if (has_nul(text)) return std::nullopt;
  const auto newline = text.find('\n');
  // Without a line break `newline` is npos and substr takes the whole text, which is the form of a
  // hello. The false makes a syntax error a discarded value instead of an exception, and is_object
  // rejects it.
  json head = json::parse(text.substr(0, newline), nullptr, false);
  if (!head.is_object()) return std::nullopt;
  auto kind = string_at(head, bridge::key::kind);
  auto identity = string_at(head, bridge::key::identity);
  auto url = string_at(head, bridge::key::url);
  if (!kind || !identity || identity->empty() || !url) return std::nullopt;
  // Nor an escaped one in what the shell keeps: identities travel on as C strings.
  if (has_nul(*identity) || has_nul(*url)) return std::nullopt;

  BridgeMessage out;
  out.identity = std::move(*identity);
  out.url = std::move(*url);
  if (*kind == bridge::message_kind::hello) {
    if (newline != std::string_view::npos) return std::nullopt;
    return out;
  }
  if (*kind != bridge::message_kind::call || newline == std::string_view::npos) return std::nullopt;
  auto command = string_at(head, bridge::key::command);
  if (!command) return std::nullopt;
  out.kind = BridgeMessage::Kind::call;
  out.command = std::move(*command);
  const std::string_view body = text.substr(newline + 1);
  if (body.empty()) return std::nullopt;
  using bridge::PayloadKind;
  if (body[0] == static_cast<char>(PayloadKind::arguments)) {
    json args = json::parse(body.substr(1), nullptr, false);
    if (args.is_discarded()) return std::nullopt;
    out.payload = std::move(args);
  } else if (body[0] == static_cast<char>(PayloadKind::bytes)) {
    auto bytes = base64_decode(body.substr(1));
    if (!bytes) return std::nullopt;
    out.payload = std::move(*bytes);
  } else {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> reply_message(const Reply& reply) {
  // The reply's text is spliced in as it stands, so it has to be one complete JSON value: an ok
  // reply of 5 becomes {"ok":true,"v":5}.
  if (has_nul(reply.json) || !json::accept(reply.json)) return std::nullopt;
  return std::string(reply.ok ? "{\"ok\":true,\"v\":" : "{\"ok\":false,\"v\":") + reply.json + "}";
}

void TopDocument::committed(uint64_t number, std::string url) {
  number_ = number;
  url_ = std::move(url);
  identity_.clear();
}

std::optional<std::string> TopDocument::caller_address(std::string_view identity, std::string_view url) const {
  if (!is_sender(identity) || url != url_) return std::nullopt;
  return url_;
}

void TopDocument::address_changed(std::string_view url) {
  if (number_ == 0 || url == url_) return;
  auto now = Url::parse(url);
  auto recorded = Url::parse(url_);
  // Opaque origins all serialise as "null" and would compare equal, so they are turned away before
  // the comparison.
  if (!now || !recorded || recorded->origin() == "null" || now->origin() != recorded->origin()) return;
  url_ = std::string(url);
}

bool TopDocument::introduce(std::string_view identity, std::string_view url) {
  // An identity already taken is kept until the next commit, so a second hello cannot replace it.
  // Number 0 means that nothing has committed yet.
  if (number_ == 0 || !identity_.empty() || identity.empty() || url != url_) return false;
  identity_ = identity;
  return true;
}

}  // namespace orvane::shell
