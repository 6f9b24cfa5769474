#pragma once
// The page's view of the desktop behaviour: version and features, hide-to-tray, start at login,
// hiding the main window, and notifications.
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace orvane {

struct DesktopInfo {
  bool ducking = true;
  bool metrics = true;
  bool startup = false;
  bool tray = false;
  std::string version;
};

// The members in byte-wise key order, as the page expects them.
nlohmann::json to_json(const DesktopInfo& info);

inline constexpr std::size_t notify_body_limit = 600;  // UTF-8 bytes

DesktopInfo desktop(shell::App& app);
shell::Status desktop_option(shell::App& app, const std::string& option, bool enabled);
shell::Status notify(shell::App& app, const std::string& body);

}  // namespace orvane
