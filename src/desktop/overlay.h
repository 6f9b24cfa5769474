#pragma once
// The speakers overlay: a click-through window that lists who is speaking and can show the
// metrics row.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace orvane {

inline constexpr std::string_view overlay_label = "speakers";

// The settings of the overlay window.
shell::WindowBuilder overlay_builder();

// The physical point for the overlay on a monitor's work area.
std::pair<int32_t, int32_t> overlay_position(const shell::Monitor& monitor, bool right, bool bottom,
                                             std::size_t names, bool metrics);

// The page's render call; it waits for the load event when the page has not defined it yet.
std::string render_script(const std::vector<std::string>& names, bool right, uint8_t alpha, bool metrics);

// The body of the `overlay` command; runs on the worker pool.
std::expected<void, std::string> overlay(shell::App& app, const std::vector<std::string>& names,
                                         const std::string& corner, uint8_t alpha, std::optional<bool> metrics);

}  // namespace orvane
