// The compiled-in configuration, its access table and the embedded page.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>
#include <set>

#include "main/build_context.h"

namespace orvane {
namespace {

// The context is built once, on first use, and shared by the tests in this file, so none of them
// may change it. If the build fails, the expectation records the error text and an empty context
// is returned: the tests then fail on their own values instead of reading a result that holds an
// error.
const shell::Context& context() {
  static const shell::Context ctx = [] {
    auto built = build_context(embedded_assets());
    EXPECT_TRUE(built) << (built ? "" : built.error());
    return built ? std::move(*built) : shell::Context{};
  }();
  return ctx;
}

TEST(Configuration, Identity) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Orvane Voice");
  EXPECT_EQ(c.version.text(), "0.7.1");
  EXPECT_EQ(c.identifier, "com.brellix.voice");
  EXPECT_EQ(c.package.name, c.product_name);
  EXPECT_EQ(c.package.crate_name, "orvane-voice");
}

// One window, built at start: an ordinary application window on the web application's root.
TEST(Configuration, TheMainWindowOpensTheWebApplication) {
  const auto& c = context();
  // This has to be an assertion that stops the test, because the next line indexes the first
  // window.
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, c.web_origin + "/");
  EXPECT_EQ(w.title, c.product_name);
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.decorations && w.resizable && w.visible && w.focused && w.center);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.drag_drop);
  // The minimum size is optional, so its presence is asserted before it is dereferenced. Both of
  // its sides must fit within the initial size, or the window would open smaller than its own
  // minimum.
  ASSERT_TRUE(w.min_size);
  EXPECT_GT(w.min_size->first, 0);
  EXPECT_LE(w.min_size->first, w.width);
  EXPECT_LE(w.min_size->second, w.height);
  ASSERT_TRUE(w.background);
  EXPECT_EQ(w.background->a, 0xFF) << "an opaque background behind a window that is not transparent";
  // The sizes and colour the product ships with.
  EXPECT_EQ(std::pair(w.width, w.height), (std::pair<double, double>{1400, 890}));
  EXPECT_EQ(*w.min_size, (std::pair<double, double>{380, 540}));
  EXPECT_EQ(std::tuple(w.background->r, w.background->g, w.background->b), std::tuple(0x15, 0x19, 0x23));
}

// Each command has one allowing and one denying permission; the one capability allows every
// command, from the main window's pages on the web application's origin only.
TEST(Configuration, TheCapabilityAllowsEachCommandOnceAndOnlyToTheMainWindow) {
  const auto& c = context();
  EXPECT_EQ(c.capability.identifier, "game-activity");
  EXPECT_EQ(c.capability.remote_urls, (std::vector<std::string>{c.web_origin + "/*"}));
  EXPECT_FALSE(c.capability.local);
  EXPECT_EQ(c.capability.windows, (std::vector<std::string>{"main"}));

  std::map<std::string, std::string> allowing;  // permission -> command
  std::set<std::string> denied;
  // Each permission must name exactly one command, on the side its prefix announces, with the
  // other side empty. The identifier is rebuilt from the command by turning underscores into
  // hyphens: game_duck gives allow-game-duck or deny-game-duck.
  for (const auto& p : c.permissions) {
    bool allow = p.identifier.starts_with("allow-");
    const auto& listed = allow ? p.allow : p.deny;
    // The single entry is read by index below, so an empty list has to end the test here.
    ASSERT_EQ(listed.size(), 1u) << p.identifier;
    std::string name = listed[0];
    for (auto& ch : name)
      if (ch == '_') ch = '-';
    EXPECT_EQ(p.identifier, (allow ? "allow-" : "deny-") + name);
    EXPECT_TRUE((allow ? p.deny : p.allow).empty());
    if (allow)
      allowing[p.identifier] = listed[0];
    else
      denied.insert(listed[0]);
  }
  EXPECT_EQ(allowing.size(), 11u);
  EXPECT_EQ(denied.size(), allowing.size()) << "a denying permission for each command";

  std::set<std::string> granted;
  for (const auto& id : c.capability.permissions) {
    ASSERT_TRUE(allowing.contains(id)) << id << " is no allowing permission";
    // The insertion reports false when the command is already in the set, which happens if the
    // capability repeats a permission.
    EXPECT_TRUE(granted.insert(allowing[id]).second) << id << " twice";
  }
  // The denying permissions serve as the full list of commands, so a command that the capability
  // leaves out shows up as a difference between the two sets.
  EXPECT_EQ(granted, denied) << "every command is allowed";
  std::set<std::string> in_table;
  for (const auto& [command, grants] : c.access.allowed) in_table.insert(command);
  EXPECT_EQ(in_table, granted);
  // The set built from the table drops repeats, so the table's own size is compared as well.
  EXPECT_EQ(c.access.allowed.size(), granted.size());
  EXPECT_TRUE(c.access.denied.empty());
}

TEST(Configuration, UpdaterAndIcons) {
  const auto& c = context();
  EXPECT_EQ(c.updater.endpoints, (std::vector<std::string>{c.update_origin + "/latest.json"}));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  EXPECT_EQ(c.icons, (std::vector<std::string>{"icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
}

TEST(Configuration, AccessCheck) {
  const auto& c = context();
  const std::string origin = c.web_origin;  // https://host[:port]
  const std::string other_port = origin.find(':', 8) == std::string::npos ? origin + ":8444" : origin + "1";
  // The allowed rows show that path, query and fragment play no part and that the bare origin is
  // enough. The refused rows vary scheme, port, host, window label or command, and labels and
  // commands must match exactly, including case and trailing spaces. Dropping five characters from
  // the origin removes "https", so the plain http row keeps the same host.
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
  // The embedded data is smaller than the page returned, which shows that the lookup hands out the
  // expanded bytes.
  EXPECT_LT(embedded_assets().compressed.size(), page->size());
  // Lookups need the exact path with its leading slash. An unknown path, a missing slash and an
  // empty path all give no asset.
  EXPECT_FALSE(c.asset("/index.html"));
  EXPECT_FALSE(c.asset("overlay.html"));
  EXPECT_FALSE(c.asset(""));
}

TEST(Configuration, DefaultIcon) {
  const auto& c = context();
  ASSERT_TRUE(c.default_icon);
  EXPECT_GT(c.default_icon->width, 0u);
  // The pixels take four bytes each, so a 32 by 32 icon needs 4096 bytes. The width is widened to
  // size_t first, so that the whole product is computed in that type.
  EXPECT_EQ(c.default_icon->rgba.size(), std::size_t{c.default_icon->width} * c.default_icon->height * 4);
}

}  // namespace
}  // namespace orvane
