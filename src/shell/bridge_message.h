#pragma once
// What the privileged half of the page bridge posts to the shell, and what the shell knows of the
// document that may call: the committed top document of one web view and the identity that
// document chose for itself when it started.
//
// A message is a JSON head with the keys of bridge_protocol.h: its kind (hello or call), the
// sender's identity and address, and for a call the command; then for a call a line break and its
// payload: a payload kind and the arguments' JSON text or the bytes in base64. A text with a NUL
// byte anywhere is not a message, nor one whose identity or address holds an escaped one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace orvane::shell {

struct BridgeMessage {
  enum class Kind { hello, call } kind = Kind::hello;
  std::string identity;  // chosen by the sending document when it started
  std::string url;       // the sending document's address, as the bridge's own world sees it
  std::string command;   // calls only
  Payload payload;       // calls only
};

// None when the text is not such a message.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// What the bridge's promise receives for a reply; none when the reply's JSON text is malformed.
// A valid reply carries no NUL byte: JSON writes one inside a string as an escape.
std::optional<std::string> reply_message(const Reply& reply);

// The committed top document of one web view, as far as the shell knows it.
class TopDocument {
 public:
  // A new document has committed at `url`; it has no identity until it introduces itself.
  void committed(uint64_t number, std::string url);
  // The document's hello: taken when it is the first since the commit and names the committed
  // address. False when refused.
  bool introduce(std::string_view identity, std::string_view url);
  // Whether a message with `identity` comes from the committed document.
  bool is_sender(std::string_view identity) const { return !identity_.empty() && identity == identity_; }
  // The web view's address changed without a new commit (history.pushState, a fragment, or the
  // start of a navigation): the record follows it within the committed document's origin, so
  // calls after a same-document route change still match.
  void address_changed(std::string_view url);
  // The address a call is checked against: the committed one, when the call comes from the
  // introduced document and names that address; else none, which no grant matches.
  std::optional<std::string> caller_address(std::string_view identity, std::string_view url) const;

  uint64_t number() const { return number_; }
  const std::string& identity() const { return identity_; }

 private:
  uint64_t number_ = 0;  // 0 before the first commit
  std::string url_;
  std::string identity_;
};

}  // namespace orvane::shell
