#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace orvane {

// "chat-{space}-{channel}-{thread}": the only identity of a chat window.
std::string chat_window_label(uint32_t space, uint32_t channel, uint32_t thread);
// The web application's root address followed by "#chat/{space}/{channel}/{thread}".
std::string chat_window_address(std::string_view web_origin, uint32_t space, uint32_t channel, uint32_t thread);

// Brings the conversation's window forward, or builds it. Worker pool; the error is the reply text.
shell::Status chat_window(shell::App& app, uint32_t space, uint32_t channel, uint32_t thread);

}  // namespace orvane
