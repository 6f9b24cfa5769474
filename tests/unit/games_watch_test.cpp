#include <gtest/gtest.h>

#include <thread>

#include "fakes/eventually.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "games/game_watch.h"
#include "main/app.h"
#include "main/commands.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using fakes::FakeProcess;
using fakes::ProcessWorld;
using Messages = std::vector<std::string>;

const std::string nothing = R"("")";
const std::string cs2 = R"("Counter-Strike 2")";
const std::string dota = R"("Dota 2")";
const std::string failed = "null";

// What a watcher sent, and whether it has let go of its channel (which it does when it ends).
using Channel = fakes::FakeChannel::Log;

ProcessWorld running(std::vector<FakeProcess> processes, uint32_t foreground = 0) {
  return ProcessWorld{std::move(processes), foreground};
}
const ProcessWorld none = running({{5, u"explorer.exe"}});
const ProcessWorld with_cs2 = running({{5, u"explorer.exe"}, {11, u"cs2.exe"}});
const ProcessWorld pass_fails = ProcessWorld{{}, 0, std::nullopt};
const std::vector<FakeProcess> both = {{10, u"dota2.exe"}, {11, u"cs2.exe"}};

// Runs the watcher body over scripted passes, with a short period, until it ends by itself or
// every pass of the script has been answered.
struct WatcherRun {
  Messages messages;
  bool ended_by_itself = false;
  std::size_t passes = 0;
};

WatcherRun run_watcher(std::vector<ProcessWorld> script, std::size_t accept = SIZE_MAX) {
  fakes::FakeProcesses fake;
  std::size_t passes = script.size();
  fake.script(std::move(script));
  auto state = std::make_shared<Channel>();
  state->accept = accept;
  auto stop = make_stop_channel();
  std::thread watcher(game_watch_thread, std::ref(fake), std::move(stop.receiver),
                      std::make_unique<fakes::FakeChannel>(1, state), 1ms);
  // Stopped once a pass beyond the script has started: the last scripted pass has been sent.
  bool ended = false;
  (void)fakes::eventually([&] { return (ended = state->is_dropped()) || fake.passes() > passes; });
  WatcherRun run;
  run.ended_by_itself = ended;
  stop.sender = StopSender();
  watcher.join();
  run.messages = state->sent_json();
  run.passes = fake.passes();
  return run;
}

TEST(GameWatchThread, SendsTheFirstResultAndEveryChange) {
  struct Case {
    const char* what;
    std::vector<ProcessWorld> script;
    Messages expected;
  };
  const Case cases[] = {
      {"no game", {none, none, none}, {nothing}},
      {"failing from the start", {pass_fails, pass_fails}, {failed}},
      {"a game from the start", {with_cs2, with_cs2}, {cs2}},
      {"a game starts and ends", {none, none, with_cs2, with_cs2, none}, {nothing, cs2, nothing}},
      {"another executable of the same game",
       {running({{20, u"rainbowsix.exe"}}), running({{21, u"rainbowsix_vulkan.exe"}}),
        running({{21, u"RainbowSix_Vulkan.exe"}})},
       {R"("Rainbow Six Siege")"}},
      {"a failed pass between", {with_cs2, pass_fails, pass_fails, with_cs2}, {cs2, failed, cs2}},
      // The reported game stays while the foreground moves to a window of no game.
      {"foreground then hint", {running(both, 11), running(both, 5), running(both, 0)}, {cs2}},
      {"foreground to the other game", {running(both, 11), running(both, 5), running(both, 10)}, {cs2, dota}},
      // After a failed pass there is no hint: the first listed game wins.
      {"no hint after a failed pass", {running(both, 11), pass_fails, running(both, 0)}, {cs2, failed, dota}},
  };
  for (const auto& c : cases) {
    auto run = run_watcher(c.script);
    EXPECT_FALSE(run.ended_by_itself) << c.what;
    EXPECT_EQ(run.messages, c.expected) << c.what;
  }
}

TEST(GameWatchThread, EndsAtTheFirstFailedSend) {
  auto first = run_watcher({none, with_cs2}, 0);
  EXPECT_TRUE(first.ended_by_itself);
  EXPECT_EQ(first.passes, 1u);

  auto later = run_watcher({none, none, with_cs2, none}, 1);
  EXPECT_TRUE(later.ended_by_itself);
  EXPECT_EQ(later.messages, Messages{nothing});
  EXPECT_EQ(later.passes, 3u);
}

TEST(GameMessage, WritesJsonText) {
  EXPECT_EQ(game_message(std::nullopt), "null");
  EXPECT_EQ(game_message(""), R"("")");
  EXPECT_EQ(game_message("Мир танков"), "\"Мир танков\"");
  EXPECT_EQ(game_message("Baldur's Gate 3"), R"("Baldur's Gate 3")");
  EXPECT_EQ(game_message("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(game_message("a\xFF" "b"), "\"a\uFFFDb\"") << "invalid UTF-8 is replaced";
}

// The command, the page-load hook and the slot, with real detached watchers on the product's
// period. Every test ends with no watcher left.
class GameWatch : public ::testing::Test {
 protected:
  struct App : fakes::FakeApp {
    // A channel of its own for each watcher, though ids repeat.
    std::unique_ptr<shell::PageChannel> channel(const shell::PageRef& page, uint32_t id) override {
      auto state = std::make_shared<Channel>();
      state->page = page;
      std::lock_guard lock(mutex);
      states.push_back(state);
      ids.push_back(id);
      return std::make_unique<fakes::FakeChannel>(id, state);
    }
    std::vector<std::shared_ptr<Channel>> states;
    std::vector<uint32_t> ids;
  };

  GameWatch() {
    auto owned = std::make_unique<fakes::FakeProcesses>();
    processes = owned.get();
    app.facilities_->processes = std::move(owned);
    processes->set(with_cs2);
  }
  void TearDown() override {
    game_watch(app, nullptr);
    for (auto& s : app.states) EXPECT_TRUE(s->wait_dropped());
  }

  std::shared_ptr<Channel> start(uint32_t id) {
    auto ch = app.channel(shell::PageRef{"main", 1}, id);
    auto state = app.states.back();
    game_watch(app, std::move(ch));
    return state;
  }
  bool slot_filled() { return game_watch_slot.filled(); }
  shell::Reply call(nlohmann::json args) {
    auto out = fakes::call_command(app, "game_watch", std::move(args));
    EXPECT_EQ(out->count, 1);
    return out->reply;
  }

  App app;
  fakes::FakeProcesses* processes = nullptr;
};

TEST_F(GameWatch, ANewWatcherReplacesTheRunningOne) {
  auto first = start(1);
  ASSERT_TRUE(first->wait_count(1));
  auto second = start(2);
  EXPECT_TRUE(first->wait_dropped());
  // The same game again: a new watcher always sends its first result.
  ASSERT_TRUE(second->wait_count(1));
  EXPECT_EQ(first->sent_json(), Messages{cs2});
  EXPECT_EQ(second->sent_json(), Messages{cs2});

  game_watch(app, nullptr);
  EXPECT_TRUE(second->wait_dropped());
  EXPECT_FALSE(slot_filled());
}

TEST_F(GameWatch, CommandBindsTheChannelToTheCallingPage) {
  auto reply = call({{"onGame", "__CHANNEL__:7"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "null");
  ASSERT_EQ(app.states.size(), 1u);
  auto watcher = app.states[0];
  EXPECT_EQ(app.ids[0], 7u);
  ASSERT_TRUE(watcher->page);
  EXPECT_EQ(watcher->page->label, "main");
  EXPECT_EQ(watcher->page->document, 1u);
  ASSERT_TRUE(watcher->wait_count(1));
  EXPECT_EQ(watcher->sent_json(), Messages{cs2});

  // A malformed channel is refused before the body: the watcher goes on.
  EXPECT_FALSE(call({{"onGame", "__CHANNEL__:4294967296"}}).ok);
  EXPECT_TRUE(slot_filled());
  EXPECT_FALSE(watcher->is_dropped());
}

TEST_F(GameWatch, CommandWithoutChannelStopsTheWatcher) {
  for (nlohmann::json args : {nlohmann::json{{"onGame", nullptr}}, nlohmann::json::object()}) {
    auto watcher = start(3);
    auto reply = call(args);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
    EXPECT_TRUE(watcher->wait_dropped()) << args;
    EXPECT_FALSE(slot_filled());
  }
}

TEST_F(GameWatch, MainPageLoadStopsTheWatcher) {
  auto main = app.add_window("main");
  auto chat = app.add_window("chat-1-2-3");
  auto watcher = start(4);
  using Kind = shell::PageLoadEvent::Kind;
  on_page_load(app, *main, shell::PageRef{"main", 1}, {Kind::finished, "https://x/"});
  on_page_load(app, *chat, shell::PageRef{"chat-1-2-3", 1}, {Kind::started, "https://x/"});
  EXPECT_TRUE(slot_filled());
  on_page_load(app, *main, shell::PageRef{"main", 1}, {Kind::started, "https://x/"});
  EXPECT_TRUE(watcher->wait_dropped());
  EXPECT_FALSE(slot_filled());
}

}  // namespace
}  // namespace orvane
