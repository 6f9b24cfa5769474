#pragma once
// The application context that the shell runs from: configuration, access table, assets, icon.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/icon.h"

namespace orvane::shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0xFF;
};

using Icon = orvane::Icon;

// One window of the configuration, or one that code builds.
struct WindowConfig {
  std::string label = "main";
  // An external address ("https://...") or an embedded page ("asset:/overlay.html").
  std::string url = "asset:/index.html";
  std::string title = "Orvane Voice";
  double width = 800, height = 600;                  // inner size, logical pixels
  std::optional<std::pair<double, double>> min_size;  // logical pixels
  std::optional<std::pair<double, double>> position;  // logical pixels; none means centred by center
  bool center = false;
  bool create = true;  // the shell creates the window at start-up
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool drag_drop = true;
  std::optional<Rgba> background;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> remote_urls;  // URL patterns
  bool local = false;
  std::vector<std::string> windows;  // label globs
  std::vector<std::string> webviews;
  std::vector<std::string> permissions;
  std::vector<std::string> platforms;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// One grant of the resolved access table.
struct Grant {
  std::string remote_pattern;  // URL pattern the page address must match
  std::vector<std::string> windows;
};

struct ResolvedAccess {
  std::vector<std::pair<std::string, std::vector<Grant>>> allowed;  // command -> grants
  std::vector<std::string> denied;

  // Empty on success; else the refusal text the page receives.
  std::expected<void, std::string> check(std::string_view command, std::string_view window_label,
                                         std::string_view page_url) const;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of a minisign public key file
  std::string windows_install_mode;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string text() const;
};

struct Context {
  std::string product_name;
  Version version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  Capability capability;
  std::vector<Permission> permissions;
  ResolvedAccess access;
  std::vector<std::string> icons;
  UpdaterConfig updater;
  std::optional<Icon> default_icon;
  std::string test_certificate;  // PEM path trusted beside the system store; empty in products
  std::string web_origin;        // e.g. "https://voice.orvane.example"
  std::string update_origin;
  // key -> decompressed bytes; none for an unknown key
  std::function<std::optional<std::vector<uint8_t>>(std::string_view)> asset;
};

}  // namespace orvane::shell
