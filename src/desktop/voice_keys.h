#pragma once
// System-wide push-to-talk and the two voice shortcuts (Ctrl+Shift+M, Ctrl+Shift+D), reported to
// the main page while another application has the keyboard.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/input.h"
#include "shell/shell.h"
#include "support/worker_slot.h"

namespace orvane {

// The key poller's control slot; emptying it ends the poller.
extern WorkerSlot voice_keys_slot;

inline constexpr auto voice_keys_period = std::chrono::milliseconds(16);
inline constexpr std::string_view window_handle_unavailable = "the underlying handle is not available";

// The virtual-key code of a key name in the form of the UI Events `code` values; 0 for every
// name outside the table.
uint32_t voice_key_code(std::string_view name);

// Replaces the running poller: stops it, and starts a new one when the page passed a channel.
shell::Status voice_keys(shell::App& app, const shell::PageRef& page, std::optional<uint32_t> on_key,
                         std::string_view key);

// The poller's body: one cycle every period until the stop sender is dropped or a send fails.
void voice_keys_thread(StopReceiver stop, std::unique_ptr<shell::PageChannel> channel, uint64_t own_window,
                       uint32_t key_code, std::unique_ptr<platform::KeyReader> keys);

}  // namespace orvane
