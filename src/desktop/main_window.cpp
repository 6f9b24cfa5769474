/*
 * Sets up the main window and the tray icon, then handles closing, tray clicks and the clean-up of
 * page services. setup_desktop has to run first, because it stores the application pointer that
 * on_main_window_event needs and derives tray_mode from the marker file. A left click on the icon,
 * the menu's show item and an activated notification all end in show_main_window. After hiding,
 * showing or resizing, emit_visibility tells the page whether it can be seen.
 */
#include "desktop/main_window.h"

#include <system_error>

#include "desktop/link_policy.h"
#include "desktop/voice_keys.h"
#include "duck/duck.h"
#include "loopback/capture.h"
#include "metrics/metrics.h"

namespace orvane {

bool tray_mode = false;

namespace {
// The window-event listener gets no application handle; setup keeps the one it was given.
shell::App* the_app = nullptr;
}  // namespace

// The error code overload reports failure without throwing. Links are followed, so one that points
// nowhere counts as absent.
bool exit_marker_present(const std::filesystem::path& marker) {
  std::error_code ec;
  auto status = std::filesystem::status(marker, ec);
  return !ec && std::filesystem::exists(status);
}

shell::Status setup_desktop(shell::App& app) {
  // Stored before the window is built, so that its first events already find the application.
  the_app = &app;
  const auto& ctx = app.context();
  if (ctx.windows.empty()) return std::unexpected("the configuration has no window entry 0");

  shell::WindowBuilder builder;
  // This entry must carry the label "main", since the look-ups and the event check below go by
  // that name.
  builder.config = ctx.windows[0];
  builder = apply_link_policy(app, std::move(builder));
  if (auto w = app.build_window(std::move(builder)); !w) return std::unexpected(w.error());

  const shell::MenuItem show{"show", "Открыть Orvane Voice"};
  const shell::MenuItem quit{"quit", "Выйти"};
  if (auto s = app.create_menu_item(show); !s) return s;
  if (auto s = app.create_menu_item(quit); !s) return s;

  if (!ctx.default_icon) return std::unexpected("the application has no default window icon");
  shell::TraySettings tray;
  tray.icon = *ctx.default_icon;
  tray.tooltip = "Orvane Voice";
  tray.menu = {show, quit};
  // The left button belongs to on_tray_icon_event, which shows the window.
  tray.menu_on_left_click = false;
  tray.on_menu = on_tray_menu_event;
  tray.on_icon = [&app](const shell::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  if (auto s = app.create_tray(std::move(tray)); !s) return s;

  auto dir = app.app_config_dir();
  if (!dir) return std::unexpected(dir.error());
  // No marker means tray mode, so a new configuration directory starts with hiding on close.
  tray_mode = !exit_marker_present(*dir / exit_marker_name);
  return {};
}

void emit_visibility(shell::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  bool hidden;
  // A window reported invisible is hidden. If it is visible, or that query fails, the minimised
  // state decides, and if both queries fail the page is told it is shown.
  auto visible = main->is_visible();
  if (visible && !*visible) {
    hidden = true;
  } else {
    auto minimized = main->is_minimized();
    hidden = minimized ? *minimized : false;
  }
  (void)main->eval(std::string("window.ovHidden=") + (hidden ? "true" : "false") +
                   ";window.dispatchEvent(new Event('ov-visibility'))");
}

void on_main_window_event(shell::Window& window, const shell::WindowEvent& event) {
  // With any other label the function returns early, so that window's close request is not
  // prevented.
  if (window.label() != "main" || !the_app) return;
  shell::App& app = *the_app;
  switch (event.kind) {
    case shell::WindowEventKind::resized:
      emit_visibility(app);
      break;
    case shell::WindowEventKind::close_requested:
      if (!tray_mode) {
        app.exit(0);
      } else if (app.tray_reachable()) {
        // The close is prevented only after the window is really hidden; if hiding fails, the
        // program exits instead of staying open after a close request.
        if (window.hide()) {
          emit_visibility(app);
          if (event.prevent_close) event.prevent_close();
        } else {
          app.exit(0);
        }
      } else if (window.minimize()) {
        // No tray shows the icon: a hidden window could not come back, so it goes to the taskbar.
        // The window manager's answer arrives as a resize, which reports the window hidden.
        if (event.prevent_close) event.prevent_close();
      } else {
        app.exit(0);
      }
      break;
    default:
      break;
  }
}

void show_main_window(shell::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  emit_visibility(app);
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Reacting to the release alone keeps the press of the same click from showing the window a
  // second time.
  if (event.kind == shell::TrayIconEvent::Kind::click && event.button == shell::TrayIconEvent::Button::left &&
      event.state == shell::TrayIconEvent::State::up)
    show_main_window(app);
}

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == "show") {
    show_main_window(app);
  } else if (item_id == "quit") {
    app.exit(0);
  }
}

bool on_toast_activated(shell::App& app, const std::optional<std::string>&) {
  show_main_window(app);
  return true;
}

void stop_page_services(shell::App& app, const shell::PageRef&) {
  stop_capture();
  stop_metrics();
  stop_ducking();
  voice_keys_slot.stop();
  // This is the overlay's label; once the window is gone, the next overlay call that needs it
  // builds a new one.
  if (auto speakers = app.get_window("speakers")) (void)speakers->destroy();
}

}  // namespace orvane
