/*
 * Carries out the page's desktop requests: reading the current settings, switching an option by
 * name and showing a notification. Hide-to-tray is held twice, as a marker file that setup_desktop
 * reads at start and as tray_mode, which close requests consult, so a switch has to change both.
 * An activated notification goes through on_toast_activated and brings the main window forward.
 */
#include "desktop/desktop_commands.h"

#include "desktop/main_window.h"
#include "platform/facilities.h"
#include "platform/files.h"
#include "platform/notify.h"
#include "platform/startup.h"

namespace orvane {

namespace {

// The marker stands for the opposite of `enabled`: switching off writes it, switching on removes
// it.
shell::Status set_tray_mode(shell::App& app, bool enabled) {
  auto dir = app.app_config_dir();
  if (!dir) return std::unexpected(dir.error());
  if (auto made = platform::create_dir_all(*dir); !made) return made;
  const auto marker = *dir / exit_marker_name;
  if (!enabled) {
    if (auto written = platform::write_empty_file(marker); !written) return written;
  } else if (exit_marker_present(marker)) {
    if (auto removed = platform::remove_file(marker); !removed) return removed;
  }
  // Reached only when the file already agrees, so a failed write or removal leaves the running
  // mode as it was.
  tray_mode = enabled;
  return {};
}

shell::Status hide_main_window(shell::App& app) {
  auto main = app.get_window("main");
  if (!main) return std::unexpected("main");
  if (auto hidden = main->hide(); !hidden) return hidden;
  emit_visibility(app);
  return {};
}

shell::Status set_startup(shell::App& app, bool enabled) {
  auto& startup = *app.facilities().startup;
  const std::string& name = app.context().package.name;
  return enabled ? startup.enable(name) : startup.disable(name);
}

}  // namespace

nlohmann::json to_json(const DesktopInfo& info) {
  // nlohmann's objects keep their keys sorted, which is the order required here.
  return nlohmann::json{{"ducking", info.ducking},
                        {"metrics", info.metrics},
                        {"startup", info.startup},
                        {"tray", info.tray},
                        {"version", info.version}};
}

DesktopInfo desktop(shell::App& app) {
  DesktopInfo info;
  info.version = app.context().version.text();
  auto enabled = app.facilities().startup->is_enabled(app.context().package.name);
  // A query that fails is shown to the page as off, not as an error.
  info.startup = enabled.value_or(false);
  info.tray = tray_mode;
  return info;
}

shell::Status desktop_option(shell::App& app, const std::string& option, bool enabled) {
  if (option == "tray") return set_tray_mode(app, enabled);
  // Hiding is a one-time action, so `enabled` plays no part.
  if (option == "hide") return hide_main_window(app);
  if (option == "startup") return set_startup(app, enabled);
  return std::unexpected("unknown setting");
}

shell::Status notify(shell::App& app, const std::string& body) {
  // Counts bytes, not letters: 300 Cyrillic letters at two bytes each come to 600 and just pass.
  if (body.size() > notify_body_limit) return std::unexpected("too long");
  platform::Notification notification;
  notification.app_id = app.context().identifier;
  notification.title = "Orvane Voice";
  notification.body = body;
  // Holds the application by reference, so it must outlive the callback.
  notification.on_activated = [&app](const std::optional<std::string>& arguments) {
    on_toast_activated(app, arguments);
  };
  return app.facilities().notifier->show(std::move(notification));
}

}  // namespace orvane
