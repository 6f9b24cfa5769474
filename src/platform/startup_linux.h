#pragma once
// Pieces of the XDG autostart entry, open to tests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; none when neither is usable.
std::optional<std::filesystem::path> autostart_dir();
// The Exec value that runs this one program with no arguments, quoted by the desktop-entry rules.
std::string desktop_exec_value(std::string_view program);
// False when the entry's main group sets Hidden=true or X-GNOME-Autostart-enabled=false.
bool autostart_entry_enabled(std::string_view entry);

}  // namespace orvane::platform
