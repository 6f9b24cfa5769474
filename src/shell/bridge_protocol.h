#pragma once
// Names of the page bridge's protocol, once for the shell, the message parser, the web process
// module and the bridge's two scripts (which take them as their argument when injected).
// Standard headers only: the web process module includes this without the program's include path.
#include <string_view>

namespace orvane::shell::bridge {

// The privileged half's script world, and its message handler there.
inline constexpr char world[] = "orvane-bridge";
inline constexpr char handler[] = "ovShell";
// What the page half gives the page: `window.ovShell`.
inline constexpr char page_global[] = "ovShell";
// The privileged half's delivery of one channel message: (identity, channel id, kind, data).
inline constexpr char deliver_global[] = "ovShellDeliver";

// The detached element the two halves exchange, and the events between them.
inline constexpr char port_element[] = "ov-shell-port";
namespace event {
inline constexpr char page[] = "ovshell-page";        // page half, on the document: here is the element
inline constexpr char bridge[] = "ovshell-bridge";    // privileged half, on the document: hand it over
inline constexpr char ready[] = "ovshell-ready";      // on the element: the privileged half has it
inline constexpr char call[] = "ovshell-call";        // [call id, command, payload kind, data]
inline constexpr char reply[] = "ovshell-reply";      // [call id, reply text or null]
inline constexpr char message[] = "ovshell-message";  // [channel id, payload kind, data]
}  // namespace event

// The head of a message to the shell: a JSON object with these keys.
namespace key {
inline constexpr char kind[] = "k";      // one of the message kinds below
inline constexpr char identity[] = "d";  // the sending document's identity
inline constexpr char url[] = "u";       // its address, as the privileged half sees it
inline constexpr char command[] = "c";   // calls only
}  // namespace key
namespace message_kind {
inline constexpr char hello[] = "hello";
inline constexpr char call[] = "call";
}  // namespace message_kind

// The first byte of a call's body, and the kind of a channel delivery.
enum class PayloadKind : char {
  arguments = 'a',  // the arguments' JSON text
  bytes = 'b',      // raw bytes: base64 in a text, an ArrayBuffer where the engine carries them
  json = 'j',       // a channel message's JSON text
  message = 'm',    // a whole delivery [channel id, bytes kind, ArrayBuffer], made in the page's world
};

// User messages between the shell and the web process module.
inline constexpr char bytes_message[] = "ovshell-bytes";    // to the module: (identity, channel id, bytes)
inline constexpr char module_message[] = "ovshell-module";  // from the module: it runs for this page

// A channel's text form: this prefix and the channel id in decimal.
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

}  // namespace orvane::shell::bridge
