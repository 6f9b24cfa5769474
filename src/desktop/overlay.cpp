/*
 * Shows, updates and hides the speakers overlay. With nothing to list and no metrics wanted, an
 * existing window is hidden and none is built. Otherwise the window is found or built, placed on
 * its current monitor and sent a render script, then the metrics sampler starts if wanted, and
 * showing comes last so that placing and drawing are requested before the window appears. The
 * first failing step ends the call, and the steps before it are not undone.
 */
#include "desktop/overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "metrics/metrics.h"

namespace orvane {

namespace {

// These lengths are in logical pixels; overlay_position multiplies by the monitor's scale at the
// end.
constexpr double margin = 20;
// The window is 310 wide, so its right edge ends 10 short of the monitor's.
constexpr double right_offset = 320;
constexpr double name_height = 44;
constexpr double metrics_height = 65;
constexpr double bottom_margin = 20;
constexpr std::size_t max_names = 6;
// Bytes, not letters: a Cyrillic name reaches the limit at 75 letters.
constexpr std::size_t max_name_bytes = 150;

// Toward zero, limited to the 32-bit range; NaN gives 0.
int64_t to_physical(double v) {
  // std::clamp would let NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  v = std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                 static_cast<double>(std::numeric_limits<int32_t>::max()));
  return static_cast<int64_t>(v);
}

// The monitor's origin plus an offset is summed in 64 bits and may leave the 32-bit range, so it
// is limited only here.
int32_t saturate(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

shell::WindowBuilder overlay_builder() {
  shell::WindowBuilder b;
  auto& c = b.config;
  c.label = std::string(overlay_label);
  c.url = "asset:/overlay.html";
  c.title = "Orvane Voice · Говорят";
  c.width = 310;
  // Enough for the fullest list: six names and the metrics row take 6 * 44 + 65 = 329.
  c.height = 335;
  c.resizable = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = true;
  c.always_on_top = true;
  c.skip_taskbar = true;
  // Built hidden; overlay() shows it as its last step.
  c.visible = false;
  c.focused = false;
  c.focusable = false;
  return b;
}

std::pair<int32_t, int32_t> overlay_position(const shell::Monitor& monitor, bool right, bool bottom,
                                             std::size_t names, bool metrics) {
  // Example: 1920 x 1080 at scale 1.5 is 1280 x 720 logical. Bottom right with three names and no
  // metrics gives x = 1280 - 320 = 960 and y = 720 - 132 - 20 = 568, so the physical offset from
  // the monitor's origin is 1440, 852.
  const double s = monitor.scale;
  const double w = static_cast<double>(monitor.width);
  const double h = static_cast<double>(monitor.height);
  const double x = right ? w / s - right_offset : margin;
  double list = name_height * static_cast<double>(names);
  if (metrics) list += metrics_height;
  const double y = bottom ? h / s - list - bottom_margin : margin;
  return {saturate(monitor.x + to_physical(x * s)), saturate(monitor.y + to_physical(y * s))};
}

std::string render_script(const std::vector<std::string>& names, bool right, uint8_t alpha, bool metrics) {
  // Names came from decoded JSON; replacing keeps the writer from throwing on anything else.
  const std::string list = nlohmann::json(names).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // An alpha of 10 is sent as 30 and 255 as 100.
  const int clamped = std::clamp<int>(alpha, 30, 100);
  auto flag = [](bool b) { return b ? "true" : "false"; };
  // The JSON dump has quoted and escaped the names, so a quote inside a name cannot end its string
  // early.
  return "(()=>{const draw=()=>window.render(" + list + "," + flag(right) + "," + std::to_string(clamped) + "," +
         flag(metrics) + ");if(window.render)draw();else addEventListener('load',draw,{once:true})})()";
}

std::expected<void, std::string> overlay(shell::App& app, const std::vector<std::string>& names,
                                         const std::string& corner, uint8_t alpha, std::optional<bool> metrics_arg) {
  const bool metrics = metrics_arg.value_or(false);
  // Before any check, so a failing call still stops the sampler.
  if (!metrics) stop_metrics();

  auto window = app.get_window(std::string(overlay_label));
  if (names.empty() && !metrics) {
    if (window) {
      if (auto hidden = window->hide(); !hidden) return std::unexpected(hidden.error());
    }
    return {};
  }

  if (names.size() > max_names ||
      std::ranges::any_of(names, [](const std::string& n) { return n.size() > max_name_bytes; }))
    return std::unexpected("invalid names");

  if (!window) {
    auto built = app.build_window(overlay_builder());
    if (!built) return std::unexpected(built.error());
    window = std::move(*built);
    // Only right after the build: a reused window keeps what it was given.
    if (auto through = window->set_ignore_cursor_events(true); !through) return std::unexpected(through.error());
  }

  auto monitor = window->current_monitor();
  if (!monitor) return std::unexpected(monitor.error());
  // The query can succeed and still find no monitor, which leaves nothing to place the window on.
  if (!*monitor) return std::unexpected("monitor");

  // An unknown corner is no error: without a "right" ending it means left, without a "bottom"
  // start it means top.
  const bool right = corner.ends_with("right");
  const bool bottom = corner.starts_with("bottom");
  auto [x, y] = overlay_position(**monitor, right, bottom, names.size(), metrics);
  if (auto placed = window->set_position(x, y); !placed) return std::unexpected(placed.error());

  if (auto rendered = window->eval(render_script(names, right, alpha, metrics)); !rendered)
    return std::unexpected(rendered.error());

  // A failure here returns before show, so a newly built overlay stays hidden.
  if (metrics) {
    if (auto started = start_metrics(app, window); !started) return std::unexpected(started.error());
  }

  if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
  return {};
}

}  // namespace orvane
