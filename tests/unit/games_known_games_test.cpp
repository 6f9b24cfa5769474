/*
 * Checks how the executable name of a process becomes a game title. platform::name_in_field cuts
 * the fixed UTF-16 field at its first NUL, key_form turns a name into a UTF-8 key with ASCII
 * capitals lowered, and game_title looks that key up among the rows of known_games. The lookup
 * compares exact bytes, so a name has to pass through key_form first. The cases cover each step
 * alone and the last two together.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "games/known_games.h"
#include "platform/processes.h"

namespace orvane {
namespace {

using std::nullopt;

// Several executables may share a title, as the three Rainbow Six Siege names do, so the set
// counts distinct titles, not rows. Adding a game with a new title means raising the 84; adding
// another executable for a listed game does not. Two rows with one name but different titles would
// fail here, since the lookup can return only one of them.
TEST(GameTitle, EveryRowIsFoundByItsName) {
  std::set<std::string_view> titles;
  for (const auto& row : known_games) {
    EXPECT_EQ(game_title(row.name), row.title) << row.name;
    titles.insert(row.title);
  }
  EXPECT_EQ(titles.size(), 84u);
}

TEST(GameTitle, MatchesWholeNamesOnly) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> title;
  };
  const Case cases[] = {
      {"cs2.exe", "Counter-Strike 2"},
      {"tankmir.exe", "Мир танков"},
      {"warframe.x64.exe", "Warframe"},
      {"minecraft.windows.exe", "Minecraft: Bedrock Edition"},
      {"fortniteclient-win64-shipping.exe", "Fortnite"},
      {"deadbydaylight-win64-shipping.exe", "Dead by Daylight"},
      {"rainbowsix.exe", "Rainbow Six Siege"},
      {"rainbowsix_dx11.exe", "Rainbow Six Siege"},
      {"rainbowsix_vulkan.exe", "Rainbow Six Siege"},
      {"among us.exe", "Among Us"},
      {"", nullopt},
      {"cs2", nullopt},
      {"cs2.exe ", nullopt},
      {" cs2.exe", nullopt},
      {"cs2.exe.bak", nullopt},
      {"cs2.ex", nullopt},
      {"CS2.EXE", nullopt},  // not in key form
      {"among us", nullopt},
      {"notagame.exe", nullopt},
      {std::string_view("cs2.exe\0", 8), nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(game_title(c.name), c.title) << '"' << c.name << '"';
  // Nine Cyrillic letters of two bytes each and one space make 19, which shows that the literals
  // here are compiled as UTF-8.
  EXPECT_EQ(std::string_view("Мир танков").size(), 19u);
}

TEST(GameTitle, LongestNamesDifferingInOneByteNeverMatch) {
  for (std::string_view name : {"fortniteclient-win64-shipping.exe", "deadbydaylight-win64-shipping.exe"}) {
    ASSERT_EQ(name.size(), 33u);
    for (std::size_t i = 0; i < name.size(); ++i) {
      std::string changed(name);
      // A position that already holds 'x', as in ".exe", gets 'y' instead, so the name differs at
      // every index.
      changed[i] = changed[i] == 'x' ? 'y' : 'x';
      EXPECT_EQ(game_title(changed), nullopt) << changed;
    }
  }
}

TEST(KeyForm, LowersAsciiCapitalsOnly) {
  struct Case {
    std::u16string exe;
    std::string key;
    std::optional<std::string_view> title;
  };
  const Case cases[] = {
      {u"Among Us.exe", "among us.exe", "Among Us"},
      {u"AMONG US.EXE", "among us.exe", "Among Us"},
      {u"Cs2.eXe", "cs2.exe", "Counter-Strike 2"},
      {u"TslGame.exe", "tslgame.exe", "PUBG: BATTLEGROUNDS"},
      // Non-ASCII letters stay as they are, capitals included, and never match.
      {u"cs2.exé", "cs2.ex\xC3\xA9", nullopt},
      {u"CS2.EXÉ", "cs2.ex\xC3\x89", nullopt},
      {u"ｃｓ２.exe", "\xEF\xBD\x83\xEF\xBD\x93\xEF\xBC\x92.exe", nullopt},
      // Unpaired surrogates become U+FFFD; a pair is one character.
      {u"cs2\xD800.exe", "cs2\xEF\xBF\xBD.exe", nullopt},
      {std::u16string(u"cs2.exe") + char16_t(0xDC00), "cs2.exe\xEF\xBF\xBD", nullopt},
      {u"\U0001F3AE.exe", "\xF0\x9F\x8E\xAE.exe", nullopt},
      {u"", "", nullopt},
  };
  for (const auto& c : cases) {
    std::string key = key_form(c.exe);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(game_title(key), c.title) << c.key;
  }
}

TEST(KeyForm, NameFieldEndsAtTheFirstNul) {
  std::array<char16_t, platform::exe_name_units> field{};
  std::u16string_view cs2 = u"cs2.exe";
  std::copy(cs2.begin(), cs2.end(), field.begin());
  // The name fills units 0 to 6 and the zeroed unit 7 ends it, so this unit lies behind the NUL.
  field[8] = u'x';  // left behind by a longer name
  EXPECT_EQ(platform::name_in_field(field), cs2);

  // With no NUL at all, the name is the whole field.
  field.fill(u'a');
  EXPECT_EQ(platform::name_in_field(field).size(), platform::exe_name_units);

  field[0] = u'\0';
  EXPECT_TRUE(platform::name_in_field(field).empty());
}

}  // namespace
}  // namespace orvane
