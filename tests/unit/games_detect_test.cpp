/*
 * Runs game detection over a table of simulated process lists and checks which game it picks. A
 * known game in the foreground wins, then the hinted one, then the first listed, and only
 * processes of the caller's own session count. Each row goes through both entry points, which must
 * agree on the title.
 */
#include <gtest/gtest.h>

#include "fakes/fake_processes.h"
#include "games/detect.h"

namespace orvane {
namespace {

using fakes::FakeProcess;
using fakes::ProcessWorld;
using platform::WalkEnd;

constexpr std::string_view cs2 = "Counter-Strike 2";
constexpr std::string_view dota = "Dota 2";

struct Case {
  const char* what;
  ProcessWorld world;
  std::string_view hint;
  // An empty optional means that detection failed. A process with an empty title and pid 0 means
  // that it worked and found no game.
  std::optional<GameProcess> expected;
};

// Session 1 is the default because it is also the fake's own session. An empty session stands for
// one that cannot be read.
FakeProcess process(uint32_t pid, std::u16string name, std::optional<uint32_t> session = 1) {
  return FakeProcess{pid, std::move(name), session};
}

// Dota 2 comes before Counter-Strike 2, so a row expecting the latter shows that foreground or
// hint overrode the order.
const std::vector<FakeProcess> two_games = {process(5, u"explorer.exe"), process(10, u"dota2.exe"),
                                            process(11, u"cs2.exe")};

std::vector<Case> cases() {
  return {
      {"nothing runs", {}, "", GameProcess{"", 0}},
      {"no known game", {{process(5, u"explorer.exe"), process(6, u"steam.exe")}}, "", GameProcess{"", 0}},
      {"one game", {{process(5, u"explorer.exe"), process(11, u"CS2.exe")}}, "", GameProcess{cs2, 11}},
      {"first listed among equals", {two_games}, "", GameProcess{dota, 10}},
      {"same game twice: first listed", {{process(11, u"cs2.exe"), process(12, u"cs2.exe")}}, cs2, GameProcess{cs2, 11}},
      {"foreground first", {two_games, 11}, "", GameProcess{cs2, 11}},
      {"hint next", {two_games}, cs2, GameProcess{cs2, 11}},
      {"foreground beats hint", {two_games, 10}, cs2, GameProcess{dota, 10}},
      {"foreground window of no game", {two_games, 5}, cs2, GameProcess{cs2, 11}},
      {"hint of a game not running", {two_games}, "Fortnite", GameProcess{dota, 10}},
      {"another session's game", {{process(10, u"dota2.exe", 2)}}, "", GameProcess{"", 0}},
      {"another session's game in the foreground",
       {{process(10, u"dota2.exe", 2), process(11, u"cs2.exe")}, 10},
       "",
       GameProcess{cs2, 11}},
      {"unreadable session", {{process(10, u"dota2.exe", std::nullopt)}}, "", GameProcess{"", 0}},
      {"own session unreadable", {two_games, 0, std::nullopt}, "", std::nullopt},
      {"no snapshot", {two_games, 0, 1, true}, "", std::nullopt},
      {"walk fails after a match", {two_games, 11, 1, false, WalkEnd::failed}, "", std::nullopt},
      {"first entry fails", {{}, 0, 1, false, WalkEnd::failed}, "", std::nullopt},
  };
}

TEST(DetectGame, ChoosesByForegroundHintAndOrder) {
  fakes::FakeProcesses fake;
  for (const auto& c : cases()) {
    fake.set(c.world);
    auto found = detect_game_process(fake, c.hint);
    // Whether there is a result is asserted first, since the lines below read the expected value.
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    if (found) {
      EXPECT_EQ(found->title, c.expected->title) << c.what;
      EXPECT_EQ(found->pid, c.expected->pid) << c.what;
    }
    auto title = detect_game(fake, c.hint);
    ASSERT_EQ(title.has_value(), c.expected.has_value()) << c.what;
    if (title) {
      EXPECT_EQ(*title, c.expected->title) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvane
