#pragma once
#include <filesystem>

#include "shell/shell.h"

namespace orvane {

// True when closing the main window hides it to the tray. Event thread only.
extern bool tray_mode;

inline constexpr const char* exit_marker_name = "exit-on-close";

shell::Status setup_desktop(shell::App& app);
void emit_visibility(shell::App& app);
void on_main_window_event(shell::Window& window, const shell::WindowEvent& event);
void show_main_window(shell::App& app);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::App& app, const std::string& item_id);
// The notification's activation callback; always reports success.
bool on_toast_activated(shell::App& app, const std::optional<std::string>& arguments);
void stop_page_services(shell::App& app, const shell::PageRef& page);

// Any entry of that name whose metadata can be read counts as present.
bool exit_marker_present(const std::filesystem::path& marker);

}  // namespace orvane
