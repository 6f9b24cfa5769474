// The link policy: the page global and the hooks that keep video links out of our windows.
#include <gtest/gtest.h>

#include "desktop/link_policy.h"
#include "desktop/main_window.h"
#include "fakes/fake_launcher.h"
#include "fakes/fake_shell.h"

namespace orvane {
namespace {

using fakes::FakeApp;
using fakes::FakeLauncher;

// The form in which a recognised video reaches the browser. The id has 11 characters; the
// Navigation row with 10 is not taken for a video.
const std::string video = "https://www.youtube.com/watch?v=abcDEF12_-x";

// Applies the policy to a builder that already has a label and a script, so a test can see that
// both survive and that the policy's script comes after the page's own.
struct LinkPolicyTest : ::testing::Test {
  FakeApp app;
  FakeLauncher* launcher = nullptr;
  shell::WindowBuilder builder;

  void SetUp() override {
    auto l = std::make_unique<FakeLauncher>();
    // The app's facilities own the launcher from the next line on; this pointer stays valid as
    // long as the app keeps it.
    launcher = l.get();
    app.facilities_->launcher = std::move(l);
    shell::WindowBuilder given;
    given.config.label = "w";
    given.init_scripts = {"window.first=1"};
    builder = apply_link_policy(app, std::move(given));
  }
};

TEST_F(LinkPolicyTest, AddsTheScriptAndBothHooks) {
  EXPECT_EQ(builder.config.label, "w");
  EXPECT_EQ(builder.init_scripts, (std::vector<std::string>{"window.first=1", "window.ovYouTubeBrowser=true"}));
  EXPECT_TRUE(builder.on_navigation);
  EXPECT_TRUE(builder.on_new_window);
}

// A recognised link cancels the navigation and goes to the launcher in its normal form: host case,
// port, fragment and unrelated parameters are gone, while a start time is kept, so "?t=90" on the
// short host becomes "&t=90" on the watch address. Everything else proceeds and launches nothing.
TEST_F(LinkPolicyTest, Navigation) {
  struct Case {
    const char* address;
    bool proceeds;
    std::vector<std::string> opened;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abcDEF12_-x", false, {video}},
      {"https://WWW.YouTube.com:443/watch?v=abcDEF12_-x#x", false, {video}},
      {"https://youtu.be/abcDEF12_-x?t=90", false, {video + "&t=90"}},
      {"https://youtu.be/abcDEF12_-x?next=/embed/", false, {video}},
      {"https://www.youtube.com/watch?v=abcDEF12_-", true, {}},
      // Embedded players stay, even those the recogniser would take; only the path decides.
      {"https://www.youtube.com/embed/abcDEF12_-x", true, {}},
      {"https://www.youtube-nocookie.com/embed/abcDEF12_-x?start=30", true, {}},
      {"http://elsewhere.example/embed/x", true, {}},
      {"https://www.youtube.com//embed/abcDEF12_-x", false, {video}},
      {"https://127.0.0.1:8443/#chat/7/120/0", true, {}},
      {"https://example.org/", true, {}},
      {"about:blank", true, {}},
      {"not an address", true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(builder.on_navigation(c.address), c.proceeds) << c.address;
    // Each row expects its own launches alone, which relies on taken() emptying the record as it
    // returns it.
    EXPECT_EQ(launcher->taken(), c.opened) << c.address;
  }
}

// The launch is still attempted, and its failure does not let the video load in our window
// instead.
TEST_F(LinkPolicyTest, NavigationIsCancelledWhenNoBrowserStarts) {
  launcher->succeed = false;
  EXPECT_FALSE(builder.on_navigation(video));
  EXPECT_EQ(launcher->taken(), std::vector<std::string>{video});
}

TEST_F(LinkPolicyTest, NewWindowHandsRecognisedLinksOver) {
  struct Case {
    const char* address;
    std::vector<std::string> opened;
  } cases[] = {
      {"https://www.youtube.com/watch?v=abcDEF12_-x", {video}},
      // No embed exception here: a new window never opens, so the browser gets it.
      {"https://www.youtube.com/embed/abcDEF12_-x", {video}},
      {"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv",
       {"https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv"}},
      {"https://example.org/", {}},
      {"not an address", {}},
  };
  for (const auto& c : cases) {
    builder.on_new_window(c.address);
    EXPECT_EQ(launcher->taken(), c.opened) << c.address;
  }
}

// Goes through the real setup, which needs config_dir to be set but not to exist. Both hooks
// report to the same launcher, hence the video twice.
TEST_F(LinkPolicyTest, MainWindowGetsThePolicy) {
  app.config_dir = "/nonexistent";
  ASSERT_TRUE(setup_desktop(app));
  auto& main = app.windows.at("main")->builder;
  EXPECT_EQ(main.init_scripts, std::vector<std::string>{"window.ovYouTubeBrowser=true"});
  ASSERT_TRUE(main.on_navigation);
  ASSERT_TRUE(main.on_new_window);
  EXPECT_FALSE(main.on_navigation(video));
  main.on_new_window(video);
  EXPECT_EQ(launcher->taken(), (std::vector<std::string>{video, video}));
}

// With nobody to hand the link to, cancelling would lose it, so even a recognised video loads in
// place. The new-window hook has nothing to return here; it only has to cope with the absent
// launcher.
TEST(LinkPolicyWithoutLauncher, EverythingProceeds) {
  FakeApp app;  // no launcher facility
  auto builder = apply_link_policy(app, {});
  EXPECT_TRUE(builder.on_navigation(video));
  builder.on_new_window(video);
}

}  // namespace
}  // namespace orvane
