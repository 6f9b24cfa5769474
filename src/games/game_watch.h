#pragma once
// The game watcher: tells a page which known game runs, on its first cycle and on every change.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.h"
#include "shell/shell.h"
#include "support/worker_slot.h"

namespace orvane {

inline constexpr std::chrono::seconds game_watch_period{5};

// Holds the running watcher's stop sender. Only game_watch writes it.
extern WorkerSlot game_watch_slot;

// Ends the running watcher, if any; with a channel, starts a new one that reports to it. The
// error text when no watcher thread can be started. Event thread only.
shell::Status game_watch(shell::App& app, std::unique_ptr<shell::PageChannel> on_game);

// The watcher's body: one detection pass per cycle, then a wait of `period` on the stop channel.
// Ends when stopped or when a send fails.
void game_watch_thread(platform::Processes& processes, StopReceiver stop, std::unique_ptr<shell::PageChannel> on_game,
                       std::chrono::nanoseconds period);

// A detection result as the page receives it: the title as a JSON string, "" for no game, null
// for a failed pass.
std::string game_message(std::optional<std::string_view> result);

}  // namespace orvane
