// The compiled-in configuration, its access table and the embedded page.
#include <gtest/gtest.h>

#include "main/build_context.h"

namespace orvane {
namespace {

const shell::Context& context() {
  static const shell::Context ctx = [] {
    auto built = build_context(embedded_assets());
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? std::move(*built) : shell::Context{};
  }();
  return ctx;
}

TEST(Configuration, IdentityAndWindowEntry) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Orvane Voice");
  EXPECT_EQ(c.version.text(), "0.7.1");
  EXPECT_EQ(c.identifier, "com.brellix.voice");
  EXPECT_EQ(c.package.name, "Orvane Voice");
  EXPECT_EQ(c.package.crate_name, "orvane-voice");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, c.web_origin + "/");
  EXPECT_EQ(w.title, "Orvane Voice");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 890);
  ASSERT_TRUE(w.min_size);
  EXPECT_EQ(*w.min_size, (std::pair<double, double>{380, 540}));
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.drag_drop);
  EXPECT_TRUE(w.create);
  ASSERT_TRUE(w.background);
  EXPECT_EQ(w.background->r, 0x15);
  EXPECT_EQ(w.background->g, 0x19);
  EXPECT_EQ(w.background->b, 0x23);
  EXPECT_EQ(w.background->a, 0xFF);
  EXPECT_TRUE(w.decorations && w.resizable && w.visible && w.focused && !w.transparent && !w.always_on_top);
}

TEST(Configuration, CapabilityAndPermissions) {
  const auto& c = context();
  EXPECT_EQ(c.capability.identifier, "game-activity");
  EXPECT_EQ(c.capability.remote_urls, (std::vector<std::string>{c.web_origin + "/*"}));
  EXPECT_FALSE(c.capability.local);
  EXPECT_EQ(c.capability.windows, (std::vector<std::string>{"main"}));
  EXPECT_EQ(c.capability.permissions,
            (std::vector<std::string>{"allow-game-watch", "allow-game-duck", "allow-sound-apps", "allow-app-audio",
                                      "allow-desktop", "allow-desktop-option", "allow-voice-keys", "allow-notify",
                                      "allow-overlay", "allow-update-client", "allow-chat-window"}));
  ASSERT_EQ(c.permissions.size(), 22u);
  for (const auto& p : c.permissions) {
    bool allow = p.identifier.starts_with("allow-");
    const auto& listed = allow ? p.allow : p.deny;
    ASSERT_EQ(listed.size(), 1u) << p.identifier;
    std::string name = listed[0];
    for (auto& ch : name)
      if (ch == '_') ch = '-';
    EXPECT_EQ(p.identifier, (allow ? "allow-" : "deny-") + name);
    EXPECT_TRUE((allow ? p.deny : p.allow).empty());
  }
  EXPECT_EQ(c.access.allowed.size(), 11u);
  EXPECT_TRUE(c.access.denied.empty());
  EXPECT_EQ(c.updater.endpoints, (std::vector<std::string>{c.update_origin + "/latest.json"}));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
}

TEST(Configuration, AccessCheck) {
  const auto& c = context();
  const std::string origin = c.web_origin;  // https://host[:port]
  const std::string other_port = origin.find(':', 8) == std::string::npos ? origin + ":8444" : origin + "1";
  struct Case {
    std::string command, label, url;
    bool allowed;
  } cases[] = {
      {"game_duck", "main", origin + "/", true},
      {"chat_window", "main", origin + "/app/channels/1?x=1#top", true},
      {"game_duck", "main", origin, true},
      {"game_duck", "main", "http" + origin.substr(5) + "/", false},
      {"game_duck", "main", other_port + "/", false},
      {"game_duck", "main", "https://evil.example/", false},
      {"game_duck", "main", "orvane-asset://app/overlay.html", false},
      {"game_duck", "chat-1-2-3", origin + "/#chat/1/2/3", false},
      {"game_duck", "speakers", origin + "/", false},
      {"game_duck", "Main", origin + "/", false},
      {"Game_duck", "main", origin + "/", false},
      {"game_duck ", "main", origin + "/", false},
      {"plugin:window|close", "main", origin + "/", false},
  };
  for (const auto& k : cases) {
    auto r = c.access.check(k.command, k.label, k.url);
    EXPECT_EQ(r.has_value(), k.allowed) << k.command << " " << k.label << " " << k.url;
    if (!r) {
      EXPECT_EQ(r.error(), "Command " + k.command + " not allowed by ACL");
    }
  }
}

TEST(Configuration, OverlayAssetIsDecompressedPerLookup) {
  const auto& c = context();
  auto page = c.asset("/overlay.html");
  ASSERT_TRUE(page);
  std::string text(page->begin(), page->end());
  EXPECT_TRUE(text.starts_with("<!doctype html>"));
  EXPECT_NE(text.find("window.render"), std::string::npos);
  EXPECT_NE(text.find("window.sample"), std::string::npos);
  EXPECT_LT(embedded_assets().compressed.size(), page->size());
  EXPECT_FALSE(c.asset("/index.html"));
  EXPECT_FALSE(c.asset("overlay.html"));
  EXPECT_FALSE(c.asset(""));
}

TEST(Configuration, DefaultIcon) {
  const auto& c = context();
  ASSERT_TRUE(c.default_icon);
  EXPECT_GT(c.default_icon->width, 0u);
  EXPECT_EQ(c.default_icon->rgba.size(), std::size_t{c.default_icon->width} * c.default_icon->height * 4);
}

}  // namespace
}  // namespace orvane
