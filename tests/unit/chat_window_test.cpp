// Chat windows: one per conversation, its address and settings, and the texts of its failures.
#include <gtest/gtest.h>

#include "desktop/chat_window.h"
#include "fakes/fake_launcher.h"
#include "fakes/fake_shell.h"
#include "main/commands.h"

namespace orvane {
namespace {

using fakes::CapturedReply;
using fakes::FakeApp;
using nlohmann::json;

// The tests go through the command table, as the page does. app.windows holds the windows by label
// and app.log records the builds, so a test can tell a new window from a reused one.
struct ChatWindowTest : ::testing::Test {
  FakeApp app;
  fakes::FakeLauncher* launcher = nullptr;

  void SetUp() override {
    auto l = std::make_unique<fakes::FakeLauncher>();
    launcher = l.get();
    app.facilities_->launcher = std::move(l);
  }
  // Also checks that the call produced exactly one reply, which has already arrived when
  // call_command returns.
  std::shared_ptr<CapturedReply> call(json args) {
    auto out = fakes::call_command(app, "chat_window", std::move(args));
    EXPECT_EQ(out->count, 1);
    return out;
  }
  std::string error_of(json args) { return fakes::error_of(call(std::move(args))); }
};

// Takes json rather than integers so that the tests can pass strings, nulls and out-of-range
// numbers through the same helper.
json triple(json space, json channel, json thread) { return {{"space", space}, {"channel", channel}, {"thread", thread}}; }

TEST_F(ChatWindowTest, BuildsOneWindowPerConversation) {
  const std::string root = app.ctx.web_origin + "/";
  // The label and the address carry the same three numbers. The cases cover zero, the largest u32,
  // and two conversations that differ by thread alone (7/120/0 and 7/120/1), which must get
  // separate windows.
  struct Case {
    uint32_t space, channel, thread;
    std::string label, url;
  } cases[] = {
      {7, 120, 0, "chat-7-120-0", root + "#chat/7/120/0"},
      {0, 0, 0, "chat-0-0-0", root + "#chat/0/0/0"},
      {4294967295u, 4294967295u, 4294967295u, "chat-4294967295-4294967295-4294967295",
       root + "#chat/4294967295/4294967295/4294967295"},
      {7, 120, 1, "chat-7-120-1", root + "#chat/7/120/1"},
  };
  std::vector<std::string> builds;
  for (const auto& c : cases) {
    auto out = call(triple(c.space, c.channel, c.thread));
    EXPECT_TRUE(out->reply.ok) << c.label << " " << out->reply.json;
    EXPECT_EQ(out->reply.json, "null");
    builds.push_back("build_window:" + c.label);
    ASSERT_TRUE(app.windows.contains(c.label)) << c.label;
    EXPECT_EQ(app.windows.at(c.label)->builder.config.url, c.url);
  }
  // Comparing the whole log proves one build per call, in call order, with nothing else logged.
  EXPECT_EQ(app.log, builds);
}

TEST_F(ChatWindowTest, WindowSettings) {
  ASSERT_TRUE(call(triple(7, 120, 0))->reply.ok);
  const auto& b = app.windows.at("chat-7-120-0")->builder;
  const auto& c = b.config;
  EXPECT_EQ(c.label, "chat-7-120-0");
  EXPECT_EQ(c.title, "Orvane Voice · Чат");
  EXPECT_EQ(c.width, 780);
  EXPECT_EQ(c.height, 760);
  EXPECT_EQ(c.min_size, (std::pair{365.0, 460.0}));
  EXPECT_FALSE(c.drag_drop);
  // Shell defaults, unlike window "main": not centred, no background of its own.
  EXPECT_FALSE(c.center);
  EXPECT_FALSE(c.position);
  EXPECT_FALSE(c.background);
  EXPECT_TRUE(c.decorations);
  EXPECT_TRUE(c.resizable);
  EXPECT_FALSE(c.skip_taskbar);
  EXPECT_FALSE(c.always_on_top);
  EXPECT_FALSE(c.transparent);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.focused);

  EXPECT_EQ(b.init_scripts, std::vector<std::string>{"window.ovYouTubeBrowser=true"});
  // Both handlers are checked for presence first, because calling an unset one would break the
  // test instead of failing it.
  ASSERT_TRUE(b.on_navigation);
  ASSERT_TRUE(b.on_new_window);
  // False keeps the chat window where it is. The short link is handed to the launcher instead,
  // rewritten to the full watch address with the same video id.
  EXPECT_FALSE(b.on_navigation("https://youtu.be/abcDEF12_-x"));
  EXPECT_EQ(launcher->taken(), std::vector<std::string>{"https://www.youtube.com/watch?v=abcDEF12_-x"});
}

TEST_F(ChatWindowTest, InvalidArgumentsStopBeforeAnyWindow) {
  const std::string prefix = "invalid args `";
  // Arguments are decoded in the order space, channel, thread, and decoding ends at the first bad
  // one: (-1, "x", null) reports space alone. An integer outside the range is an invalid value,
  // while another kind of json is an invalid type. 4294967296 is one past the largest u32.
  struct Case {
    json args;
    std::string key, reason;
  } cases[] = {
      {triple(-1, 1, 1), "space", "invalid value: integer `-1`, expected u32"},
      {triple(1.5, 1, 1), "space", "invalid type: floating point `1.5`, expected u32"},
      {triple(4294967296, 1, 1), "space", "invalid value: integer `4294967296`, expected u32"},
      {triple("7", 1, 1), "space", "invalid type: string \"7\", expected u32"},
      {triple(-1, "x", nullptr), "space", "invalid value: integer `-1`, expected u32"},
      {{{"channel", 1}, {"thread", 1}}, "space", "command chat_window missing required key space"},
      {triple(1, -1, "x"), "channel", "invalid value: integer `-1`, expected u32"},
      {{{"space", 1}, {"thread", 1}}, "channel", "command chat_window missing required key channel"},
      {triple(1, 2, nullptr), "thread", "invalid type: null, expected u32"},
      {triple(1, 2, 4294967296), "thread", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.args), prefix + c.key + "` for command `chat_window`: " + c.reason) << c.args.dump();
  }
  // Checked once after the loop, since one app serves the cases and a build in any of them would
  // remain in its log.
  EXPECT_TRUE(app.log.empty());
  EXPECT_TRUE(app.windows.empty());
}

TEST_F(ChatWindowTest, ExistingWindowIsRestoredAndFocused) {
  ASSERT_TRUE(call(triple(7, 120, 0))->reply.ok);
  auto w = app.windows.at("chat-7-120-0");
  // Minimised and hidden are set together to show that the command undoes the first and leaves the
  // second.
  w->minimized = true;
  w->visible = false;
  auto out = call(triple(7, 120, 0));
  EXPECT_TRUE(out->reply.ok);
  EXPECT_EQ(out->reply.json, "null");
  // The order counts: the window is restored before it is given focus.
  EXPECT_EQ(w->calls, (std::vector<std::string>{"unminimize", "set_focus"}));
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
  EXPECT_FALSE(w->visible) << "the window is not shown";
  EXPECT_EQ(app.log, std::vector<std::string>{"build_window:chat-7-120-0"}) << "no second build";

  // Once closed, the next call builds a new one.
  ASSERT_TRUE(w->destroy());
  EXPECT_TRUE(call(triple(7, 120, 0))->reply.ok);
  // One build from the first call and one after the window was destroyed. The call in between
  // added none.
  EXPECT_EQ(app.log.size(), 2u);
}

TEST_F(ChatWindowTest, FailureTexts) {
  // The label matches triple(1, 2, 3), so those calls take the path for an existing window.
  auto w = app.add_window("chat-1-2-3");
  w->failures["unminimize"] = "the window is gone";
  EXPECT_EQ(error_of(triple(1, 2, 3)), "runtime error: the window is gone");
  EXPECT_EQ(w->calls, std::vector<std::string>{"unminimize"}) << "focusing is not tried";

  // Assigning replaces the whole map, so unminimize works again and the call gets as far as
  // set_focus.
  w->failures = {{"set_focus", "no focus"}};
  EXPECT_EQ(error_of(triple(1, 2, 3)), "runtime error: no focus");

  // No window exists for 4/5/6, so this call goes to the build. Its error has no "runtime error: "
  // in front, unlike the errors from an existing window.
  app.failures["build_window"] = "the label is taken";
  EXPECT_EQ(error_of(triple(4, 5, 6)), "the label is taken") << "the build's text is passed on unchanged";

  // With the failure removed a build would succeed if it were tried, and with the log cleared the
  // final check covers the bad origins alone.
  app.failures.clear();
  app.log.clear();
  // An origin that gives no valid address, such as one with a space in its host, ends in the bare
  // text "url" before the build is reached.
  for (const char* origin : {"", "https://bad host"}) {
    app.ctx.web_origin = origin;
    EXPECT_EQ(error_of(triple(4, 5, 6)), "url") << origin;
  }
  EXPECT_TRUE(app.log.empty()) << "nothing is built from an address that does not parse";
}

}  // namespace
}  // namespace orvane
