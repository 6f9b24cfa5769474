#pragma once
#include <string>

#include "shell/shell.h"

namespace orvane {

namespace platform {
struct Launcher;
}

inline constexpr const char* link_policy_script = "window.ovYouTubeBrowser=true";

// Adds the video-link policy to a window that shows the web application: the page global and the
// two hooks, which hand recognised video links to the default browser through the app's launcher.
shell::WindowBuilder apply_link_policy(shell::App& app, shell::WindowBuilder builder);

// The hooks themselves. A null launcher hands nothing over.
bool on_navigation(platform::Launcher* launcher, const std::string& address);
void on_new_window(platform::Launcher* launcher, const std::string& address);

}  // namespace orvane
