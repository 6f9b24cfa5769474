// The speakers overlay: window settings, placement, render script, the order of steps and their
// failures, and how it drives the metrics sampler.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "desktop/overlay.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_shell.h"
#include "main/commands.h"
#include "metrics/metrics.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using fakes::FakeApp;
using fakes::FakeWindow;
using nlohmann::json;
using Calls = std::vector<std::string>;

// Tells only whether the slot is occupied. The slot is emptied before the sampler's thread has
// necessarily ended, which is why TearDown waits for it separately.
bool sampler_in_slot() { return metrics_slot.filled(); }

// Fixture that gives each test its own app, while the sampler slot is shared by the whole process.
// TearDown therefore has to empty the slot, or a sampler started by one test would still be there
// in the next.
class Overlay : public ::testing::Test {
 protected:
  // Drops the app's own references first, then asks the sampler to stop and waits up to 5 s. Any
  // window still alive after that must be held by a sampler that has not ended.
  void TearDown() override {
    // A sampler started here holds one of the app's windows; wait for it to let go.
    std::vector<std::weak_ptr<FakeWindow>> windows;
    // Gathered before the map is cleared, and as weak pointers so that this list does not keep the
    // windows alive itself.
    for (auto& [label, w] : app.windows) windows.push_back(w);
    app.windows.clear();
    stop_metrics();
    // Stopping only gives the signal; without this wait the expiry check below could run while the
    // sampler still holds its window.
    EXPECT_TRUE(metrics_slot.wait_until_idle(5s));
    for (auto& w : windows) EXPECT_TRUE(w.expired()) << "the sampler did not end";
  }

  // Leaving out `metrics` passes an empty optional, not false. Both count as off: with no names,
  // either one hides an existing window.
  std::expected<void, std::string> call(std::vector<std::string> names, std::string corner = "top-left",
                                        uint8_t alpha = 100, std::optional<bool> metrics = std::nullopt) {
    return overlay(app, names, corner, alpha, metrics);
  }
  // Null until a window has been built, so a test asserts on the result before using it.
  std::shared_ptr<FakeWindow> speakers() {
    auto it = app.windows.find("speakers");
    return it == app.windows.end() ? nullptr : it->second;
  }
  // A window as an earlier call left it: built, placed and shown.
  std::shared_ptr<FakeWindow> existing() {
    // Goes round build_window, so app.log gets no build entry and an overlay call takes the reuse
    // path, starting at current_monitor without the click-through step.
    auto w = app.add_window("speakers");
    // Away from the 20-pixel margin that placement gives at scale 1, so a later move is visible.
    w->position = std::pair{5, 5};
    w->visible = true;
    return w;
  }

  // Destroyed only after TearDown has run, so the app is still there while a sampler finishes.
  FakeApp app;
};

// The first call builds, makes the window click-through, places it, renders and shows it. The
// second finds the window under its label and repeats only the last four operations.
TEST_F(Overlay, FirstCallBuildsTheWindowAndSetsClickThroughOnce) {
  ASSERT_TRUE(call({"Anna"}));
  auto w = speakers();
  ASSERT_TRUE(w);
  const auto& c = w->builder.config;
  EXPECT_EQ(c.label, "speakers");
  EXPECT_EQ(c.url, "asset:/overlay.html");
  EXPECT_EQ(c.title, "Orvane Voice · Говорят");
  EXPECT_EQ(c.width, 310);
  EXPECT_EQ(c.height, 335);
  EXPECT_FALSE(c.resizable);
  EXPECT_FALSE(c.decorations);
  EXPECT_FALSE(c.shadow);
  EXPECT_TRUE(c.transparent);
  EXPECT_TRUE(c.always_on_top);
  EXPECT_TRUE(c.skip_taskbar);
  // Built hidden, because show is the last step: a failure in an earlier one leaves nothing on
  // screen.
  EXPECT_FALSE(c.visible);
  EXPECT_FALSE(c.focused);
  EXPECT_FALSE(c.focusable);
  EXPECT_FALSE(c.center);
  EXPECT_TRUE(w->builder.init_scripts.empty());
  EXPECT_FALSE(w->builder.on_navigation);
  EXPECT_FALSE(w->builder.on_new_window);
  EXPECT_TRUE(w->ignore_cursor);
  EXPECT_TRUE(w->visible);
  // The order matters: eval comes before show, so the names are handed to the page before the
  // window appears.
  EXPECT_EQ(w->calls, (Calls{"set_ignore_cursor_events", "current_monitor", "set_position", "eval", "show"}));

  // Only the window's calls are cleared. The app's log and the scripts go on growing, so one build
  // entry and two scripts cover both calls together.
  w->calls.clear();
  ASSERT_TRUE(call({"Anna", "Boris"}));
  EXPECT_EQ(app.log, (Calls{"build_window:speakers"})) << "an existing window is reused";
  EXPECT_EQ(w->calls, (Calls{"current_monitor", "set_position", "eval", "show"}));
  EXPECT_EQ(w->scripts.size(), 2u);
}

// The texts are matched by case and position: a leading "bottom" gives the lower edge and a
// trailing "right" the right one. "bottomright " ends in a space, so it goes to the bottom left,
// and "Bottom-Right" matches neither and falls back to the top left, as an empty text does.
TEST_F(Overlay, CornerTextsChooseTheSide) {
  struct Case {
    const char* corner;
    std::pair<int32_t, int32_t> at;
  } cases[] = {
      // Work area 1920 x 1040 at scale 1, one name: right x = 1600, bottom y = 1040 - 44 - 20.
      {"bottom-right", {1600, 976}}, {"top-right", {1600, 20}}, {"right", {1600, 20}},
      {"bottom-left", {20, 976}},    {"bottom", {20, 976}},     {"", {20, 20}},
      {"top-left", {20, 20}},        {"Bottom-Right", {20, 20}}, {"bottomright ", {20, 976}},
  };
  for (const auto& c : cases) {
    // The first case builds the window and the others move that same window.
    ASSERT_TRUE(call({"Anna"}, c.corner)) << c.corner;
    EXPECT_EQ(speakers()->position, c.at) << '"' << c.corner << '"';
  }
}

// Placement works in scaled units and converts only the offset back to pixels; the work area's own
// origin is added unscaled. In the offset case at scale 2, x is 1920 / 2 - 320 = 640, times 2 =
// 1280, plus 100.
TEST(OverlayPosition, WorkAreaArithmetic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    shell::Monitor monitor;
    bool right, bottom;
    // Each name adds 44 units to the height and the metrics row 65, so three names with metrics
    // take 3 * 44 + 65 = 197. The height counts only at the bottom edge; at the top, y is the
    // 20-unit margin.
    std::size_t names;
    bool metrics;
    // A zero or not-a-number scale leaves the work area's origin as the answer, and results beyond
    // the 32-bit range stop at its limits instead of wrapping: INT32_MIN plus 100 - 320 stays
    // INT32_MIN.
    std::pair<int32_t, int32_t> at;
  } cases[] = {
      // 2048 - 320 = 1728 and 1120 - 197 - 20 = 903; 903 * 1.25 = 1128.75 goes toward zero.
      {"scaled bottom right", {0, 0, 2560, 1400, 1.25}, true, true, 3, true, {2160, 1128}},
      {"metrics row only", {0, 0, 1920, 1080, 1.0}, false, true, 0, true, {20, 1080 - 65 - 20}},
      {"monitor left of the primary", {-1920, 0, 1920, 1040, 1.0}, false, false, 1, false, {-1900, 20}},
      {"offset work area", {100, 40, 1920, 1040, 2.0}, true, true, 2, false, {100 + 1280, 40 + 1040 - 216}},
      // The window does not fit: the point lies before the work area.
      {"tiny area", {0, 0, 100, 100, 1.0}, true, true, 6, true, {-220, 100 - 264 - 65 - 20}},
      {"zero scale", {7, 9, 1920, 1040, 0.0}, true, true, 1, false, {7, 9}},
      {"not-a-number scale", {7, 9, 1920, 1040, nan}, false, false, 1, false, {7, 9}},
      {"huge values saturate", {2'000'000'000, 0, 1920, 1040, 1e300}, false, false, 1, false, {INT32_MAX, INT32_MAX}},
      {"negative saturates", {INT32_MIN, 0, 100, 1040, 1.0}, true, false, 1, false, {INT32_MIN, 20}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(overlay_position(c.monitor, c.right, c.bottom, c.names, c.metrics), c.at) << c.what;
}

// The render call's arguments, read back from a render script; null when the script does not have
// the call's fixed beginning and end around them.
json render_arguments(const std::string& script) {
  // The wrapper calls window.render at once if the page has defined it, and otherwise waits for
  // the load event, so a script evaluated too early still draws, and draws once.
  constexpr std::string_view begin = "(()=>{const draw=()=>window.render(";
  constexpr std::string_view end = ");if(window.render)draw();else addEventListener('load',draw,{once:true})})()";
  // The size test keeps the unsigned subtraction below from wrapping should the beginning and the
  // end overlap in a short script.
  if (!script.starts_with(begin) || !script.ends_with(end) || script.size() < begin.size() + end.size()) return nullptr;
  auto args = script.substr(begin.size(), script.size() - begin.size() - end.size());
  // The arguments are a bare comma list, so brackets make them one JSON array. With exceptions
  // off, malformed text gives a discarded value, which equals no expected array and fails the
  // comparison.
  return json::parse("[" + args + "]", nullptr, false);
}

// Quotes, backslashes, tags and control characters must all come back unchanged, or a speaker's
// name could break out of the call or alter it.
TEST(OverlayRender, CallsRenderWithNamesCornerAlphaAndMetrics) {
  struct Case {
    std::vector<std::string> names;
    bool right;
    uint8_t alpha;
    bool metrics;
  } cases[] = {
      {{"A \"q\" \\ b", "<b>x</b>"}, true, 80, true},
      {{}, false, 100, false},
      {{"\n\x01", "Аня"}, false, 65, true},
  };
  for (const auto& c : cases) {
    const auto script = render_script(c.names, c.right, c.alpha, c.metrics);
    // Compared after parsing, so spacing and the choice of escapes do not matter here; the check
    // after the loop looks at the raw text for that reason.
    EXPECT_EQ(render_arguments(script), json::array({c.names, c.right, c.alpha, c.metrics})) << script;
  }
  // Only text that JSON and script read alike: no raw control characters.
  EXPECT_NE(render_script({"\n\x01"}, false, 100, false).find(R"(["\n\u0001"])"), std::string::npos);
}

// Alpha is held between 30 and 100. The cases sit on both sides of each limit: 29 becomes 30, 30
// stays, 100 stays and 101 becomes 100. A value outside is adjusted, not refused.
TEST(OverlayRender, AlphaIsClamped) {
  struct Case {
    uint8_t alpha;
    int used;
  } cases[] = {{0, 30}, {29, 30}, {30, 30}, {65, 65}, {100, 100}, {101, 100}, {255, 100}};
  for (const auto& c : cases) {
    auto script = render_script({"x"}, false, c.alpha, false);
    EXPECT_EQ(render_arguments(script), json::array({{"x"}, false, c.used, false})) << int(c.alpha) << ": " << script;
  }
}

// At most six names, each of at most 150 bytes. One name that is too long rejects the whole list,
// as the 151-byte case with a valid first name shows.
TEST_F(Overlay, NameLimits) {
  // Each of these letters takes two bytes in UTF-8, so 75 of them are exactly 150 bytes and one
  // more makes 152. The limit counts bytes, not letters.
  const std::string cyrillic75 = [] {
    std::string s;
    for (int i = 0; i < 75; ++i) s += "Ж";
    return s;
  }();
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool accepted;
  } cases[] = {
      {"six names", std::vector<std::string>(6, "n"), true},
      {"seven names", std::vector<std::string>(7, "n"), false},
      {"150 bytes", {std::string(150, 'a')}, true},
      {"151 bytes", {"ok", std::string(151, 'a')}, false},
      {"75 Cyrillic letters", {cyrillic75}, true},
      {"76 Cyrillic letters", {cyrillic75 + "Ж"}, false},
  };
  for (const auto& c : cases) {
    auto result = call(c.names);
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
    // error() may be read only when there is no value, so accepted cases skip this check.
    if (!c.accepted) {
      EXPECT_EQ(result.error(), "invalid names") << c.what;
    }
  }
}

// The metrics switch is handled before the names are checked: a rejected call with metrics off
// still stops the sampler, while the window keeps its place, its content and its visibility.
TEST_F(Overlay, InvalidNamesStopTheSamplerAndLeaveTheWindow) {
  auto w = existing();
  // No names but metrics on is a valid request: the window stays in use and the sampler starts.
  ASSERT_TRUE(call({}, "bottom", 50, true));
  ASSERT_TRUE(sampler_in_slot());
  // From here the list holds only what the rejected call and the sampler do.
  w->calls.clear();
  const auto position = w->position;

  EXPECT_EQ(call(std::vector<std::string>(7, "n"), "bottom", 50, false).error(), "invalid names");
  EXPECT_FALSE(sampler_in_slot());
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->position, position);
  // The sampler may have delivered a sample meanwhile; nothing else reached the window.
  for (const auto& op : w->calls) EXPECT_EQ(op, "eval");
  // The two kinds of script are told apart by their beginnings: render scripts open with the
  // wrapper, samples with the call to window.sample.
  for (const auto& script : w->scripts) EXPECT_TRUE(script.starts_with("(()=>") || script.starts_with("window.sample"));
  // The scripts were not cleared, so the one render script is from the accepted call and the
  // rejected one has added none.
  EXPECT_EQ(std::ranges::count_if(w->scripts, [](const std::string& s) { return s.starts_with("(()=>"); }), 1);

  // With metrics on, the running sampler is not touched by the check either.
  ASSERT_TRUE(call({}, "bottom", 50, true));
  EXPECT_EQ(call({std::string(151, 'a')}, "bottom", 50, true).error(), "invalid names");
  EXPECT_TRUE(sampler_in_slot());
}

// With neither names nor metrics there is nothing to show. If no window exists the call succeeds
// without building one; if one exists, the sampler stops and the window is hidden.
TEST_F(Overlay, NoNamesWithoutMetricsHides) {
  EXPECT_TRUE(call({}));
  EXPECT_TRUE(app.log.empty()) << "no window is built for nothing";

  auto w = existing();
  ASSERT_TRUE(call({}, "top-left", 100, true));
  ASSERT_TRUE(sampler_in_slot());
  EXPECT_TRUE(call({}, "top-left", 100, false));
  EXPECT_FALSE(sampler_in_slot());
  EXPECT_FALSE(w->visible);

  // Metrics are left out this time, which also leads to hide, and the failure text of hide reaches
  // the caller.
  w->failures["hide"] = "hide failed";
  EXPECT_EQ(call({}).error(), "hide failed");
}

// A failing step ends the call at once: each expected list stops at the operation that failed, so
// nothing after it was tried and the window was never shown.
TEST_F(Overlay, FailuresByStep) {
  struct Case {
    const char* fails;  // "build_window" on the app, else a window operation
    const char* reply;
    Calls calls;  // on the window, when one was built
  } cases[] = {
      {"build_window", "no window", {}},
      {"set_ignore_cursor_events", "no click-through", {"set_ignore_cursor_events"}},
      {"current_monitor", "no query", {"set_ignore_cursor_events", "current_monitor"}},
      {"set_position", "no move", {"set_ignore_cursor_events", "current_monitor", "set_position"}},
      {"eval", "no page", {"set_ignore_cursor_events", "current_monitor", "set_position", "eval"}},
  };
  for (const auto& c : cases) {
    // A new app for each case, because only a first call goes through building and click-through.
    FakeApp fresh;
    std::string op = c.fails;
    if (op == "build_window") fresh.failures[op] = c.reply;
    // Window failures are injected by building through a hook-free fake: a pre-made failing window.
    auto result = [&] {
      // Metrics are asked for here and below, so an empty slot afterwards means that the call
      // ended before the sampler's start, not that none was wanted.
      if (op == "build_window") return overlay(fresh, {"A"}, "", 100, true);
      struct FailingApp : FakeApp {
        std::string op, text;
        shell::Result<std::shared_ptr<shell::Window>> build_window(shell::WindowBuilder b) override {
          auto built = FakeApp::build_window(std::move(b));
          // The window comes into being inside the overlay call, so the failure has to be planted
          // here, after the build and before overlay gets the window.
          if (built) windows.at("speakers")->failures[op] = text;
          return built;
        }
      } failing;
      failing.op = op;
      failing.text = c.reply;
      auto r = overlay(failing, {"A"}, "", 100, true);
      // A window that was built stays in the app even though the call failed, so at() finds it.
      auto w = failing.windows.at("speakers");
      EXPECT_EQ(w->calls, c.calls) << op;
      EXPECT_FALSE(w->visible) << op;
      return r;
    }();
    ASSERT_FALSE(result) << op;
    EXPECT_EQ(result.error(), c.reply) << op;
    EXPECT_FALSE(sampler_in_slot()) << op << ": the sampler starts only after the render";
  }
}

// A failure after the build does not remove the window, and the next call treats it like any other
// existing one.
TEST_F(Overlay, ClickThroughFailureLeavesTheWindowForTheNextCall) {
  struct FailOnce : FakeApp {
    shell::Result<std::shared_ptr<shell::Window>> build_window(shell::WindowBuilder b) override {
      auto built = FakeApp::build_window(std::move(b));
      if (built) windows.at("speakers")->failures["set_ignore_cursor_events"] = "refused";
      return built;
    }
  } a;
  EXPECT_EQ(overlay(a, {"A"}, "", 100, false).error(), "refused");
  auto w = a.windows.at("speakers");
  // The failure stays set until it is removed, and the cleared call list then shows the second
  // call alone.
  w->failures.clear();
  w->calls.clear();
  EXPECT_TRUE(overlay(a, {"A"}, "", 100, false));
  EXPECT_EQ(a.log, (Calls{"build_window:speakers"}));
  // Reuse starts at current_monitor, since click-through belongs to the building of a window.
  EXPECT_EQ(w->calls, (Calls{"current_monitor", "set_position", "eval", "show"}));
}

// Here the monitor query succeeds but finds none, which has its own error text, unlike a query
// that fails. The call ends before set_position, so the position stays unset.
TEST_F(Overlay, NoMonitor) {
  struct NoMonitor : FakeApp {
    shell::Result<std::shared_ptr<shell::Window>> build_window(shell::WindowBuilder b) override {
      auto built = FakeApp::build_window(std::move(b));
      if (built) windows.at("speakers")->monitor.reset();
      return built;
    }
  } a;
  EXPECT_EQ(overlay(a, {"A"}, "", 100, false).error(), "monitor");
  auto w = a.windows.at("speakers");
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->ignore_cursor);
  EXPECT_FALSE(w->position);
}

// The sampler starts before show, and a failed show does not take it back, so the slot is filled
// although the caller gets an error.
TEST_F(Overlay, ShowFailureKeepsTheSampler) {
  auto w = existing();
  w->visible = false;
  w->failures["show"] = "cannot show";
  EXPECT_EQ(call({"A"}, "", 100, true).error(), "cannot show");
  EXPECT_TRUE(sampler_in_slot());
  EXPECT_EQ(w->calls, (Calls{"current_monitor", "set_position", "eval", "show"}));
}

TEST_F(Overlay, SamplerThatCannotStartAnswersItsError) {
  // Only the next thread start fails; the call at the end of the test relies on later ones
  // succeeding.
  app.facilities_->threads = fakes::failing_thread_starts(1);
  auto out = fakes::call_command(
      app, "overlay", json{{"names", {"Anna"}}, {"corner", "top-left"}, {"alpha", 100}, {"metrics", true}});
  EXPECT_EQ(out->count, 1);
  EXPECT_FALSE(out->reply.ok);
  // An error travels as a JSON string, quotes and all, so it is decoded before the comparison.
  const auto text = json::parse(out->reply.json);
  ASSERT_TRUE(text.is_string()) << out->reply.json;
  // Built at run time because the wording of a system error depends on the platform and its
  // library.
  EXPECT_EQ(text.get<std::string>(),
            std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what());
  EXPECT_FALSE(sampler_in_slot());
  // What came before the start stays done; the window is not shown.
  auto w = speakers();
  ASSERT_TRUE(w);
  // The sampler's start lies between eval and show: the render has been done, show is missing.
  EXPECT_EQ(w->calls, (Calls{"set_ignore_cursor_events", "current_monitor", "set_position", "eval"}));
  EXPECT_FALSE(w->visible);

  EXPECT_TRUE(call({"Anna"}, "top-left", 100, true));
  EXPECT_TRUE(sampler_in_slot()) << "the next call starts the sampler";
  EXPECT_TRUE(w->visible);
}

// Goes through JSON decoding and the reply, which the direct calls in the other tests leave out.
TEST_F(Overlay, ThroughTheCommandTable) {
  auto out = fakes::call_command(
      app, "overlay", json{{"names", {"Anna"}}, {"corner", "bottom-right"}, {"alpha", 65}, {"metrics", true}});
  EXPECT_EQ(out->count, 1);
  EXPECT_TRUE(out->reply.ok);
  EXPECT_EQ(out->reply.json, "null");
  ASSERT_TRUE(speakers());
  // The corner arrives in the page as a flag, true for the right side, followed by alpha and
  // metrics.
  EXPECT_NE(speakers()->scripts.at(0).find(R"(["Anna"],true,65,true))"), std::string::npos);
  EXPECT_TRUE(sampler_in_slot());

  // A call that fails to decode does nothing else, not even stop the sampler.
  out = std::make_shared<fakes::CapturedReply>();
  // 300 does not fit the 8-bit alpha, so decoding fails before the overlay code runs.
  ASSERT_TRUE(dispatch_command(
      fakes::make_request(app, "overlay", json{{"names", json::array()}, {"corner", "x"}, {"alpha", 300}}, out)));
  EXPECT_FALSE(out->reply.ok);
  EXPECT_TRUE(sampler_in_slot());

  // This one decodes. Its missing metrics member counts as off, so the sampler stops even though
  // the names are then refused.
  out = fakes::call_command(app, "overlay", json{{"names", {std::string(151, 'a')}}, {"corner", "x"}, {"alpha", 30}});
  EXPECT_EQ(out->reply.json, R"("invalid names")");
  EXPECT_FALSE(sampler_in_slot());
}

}  // namespace
}  // namespace orvane
