#pragma once
#include "shell/shell.h"

namespace orvane {

// The command table: true when the name is one of the eleven commands (the glue then owns the
// request and replies), false otherwise (the request is dropped without a reply).
bool dispatch_command(shell::CommandRequest&& request);

void handle_game_watch(shell::CommandRequest&& request);
void handle_game_duck(shell::CommandRequest&& request);
void handle_sound_apps(shell::CommandRequest&& request);
void handle_app_audio(shell::CommandRequest&& request);
void handle_desktop(shell::CommandRequest&& request);
void handle_desktop_option(shell::CommandRequest&& request);
void handle_voice_keys(shell::CommandRequest&& request);
void handle_notify(shell::CommandRequest&& request);
void handle_overlay(shell::CommandRequest&& request);
void handle_update_client(shell::CommandRequest&& request);
void handle_chat_window(shell::CommandRequest&& request);

}  // namespace orvane
