/*
 * Maps a program's executable name to the title a page shows, using a table fixed at compile time.
 * A caller first passes the raw UTF-16 name through key_form and gives the result to game_title,
 * which finds the row by binary search. That search only works on a sorted table, so a
 * compile-time check walks the rows and stops the build when one breaks the rules. There is no
 * mutable state, so a lookup needs no setup.
 */
#include "games/known_games.h"

#include <algorithm>

#include "support/utf16.h"

namespace orvane {

// Byte order puts '.' before digits, digits before '_' and '_' before letters: pathofexile.exe,
// pathofexile2.exe, pathofexile_x64.exe, pathofexilesteam.exe. One title may have several rows,
// one per executable. The array length stands here and in the header, so adding a row means
// raising both; a count that is too high leaves blank rows, which fail the check below.
constexpr std::array<KnownGame, 97> known_games = {{
    {"7daystodie.exe", "7 Days to Die"},
    {"aces.exe", "War Thunder"},
    {"among us.exe", "Among Us"},
    {"arcraiders.exe", "ARC Raiders"},
    {"arenabreakoutinfinite.exe", "Arena Breakout: Infinite"},
    {"arkascended.exe", "ARK: Survival Ascended"},
    {"arma3_x64.exe", "Arma 3"},
    {"armareforgersteam.exe", "Arma Reforger"},
    {"beamng.drive.x64.exe", "BeamNG.drive"},
    {"bf2042.exe", "Battlefield 2042"},
    {"bf6.exe", "Battlefield 6"},
    {"bg3.exe", "Baldur's Gate 3"},
    {"bg3_dx11.exe", "Baldur's Gate 3"},
    {"blackdesert64.exe", "Black Desert"},
    {"civilizationvi.exe", "Civilization VI"},
    {"civilizationvi_dx12.exe", "Civilization VI"},
    {"ck3.exe", "Crusader Kings III"},
    {"cod.exe", "Call of Duty"},
    {"cs2.exe", "Counter-Strike 2"},
    {"cyberpunk2077.exe", "Cyberpunk 2077"},
    {"darksoulsiii.exe", "DARK SOULS III"},
    {"dayz_x64.exe", "DayZ"},
    {"deadbydaylight-win64-shipping.exe", "Dead by Daylight"},
    {"deadlock.exe", "Deadlock"},
    {"destiny2.exe", "Destiny 2"},
    {"diablo iv.exe", "Diablo IV"},
    {"discovery.exe", "THE FINALS"},
    {"dota2.exe", "Dota 2"},
    {"eldenring.exe", "ELDEN RING"},
    {"escapefromtarkov.exe", "Escape from Tarkov"},
    {"eurotrucks2.exe", "Euro Truck Simulator 2"},
    {"factorio.exe", "Factorio"},
    {"fallout4.exe", "Fallout 4"},
    {"ffxiv_dx11.exe", "Final Fantasy XIV"},
    {"fortniteclient-win64-shipping.exe", "Fortnite"},
    {"forzahorizon5.exe", "Forza Horizon 5"},
    {"garrysmod.exe", "Garry's Mod"},
    {"genshinimpact.exe", "Genshin Impact"},
    {"gta5.exe", "Grand Theft Auto V"},
    {"gta5_enhanced.exe", "Grand Theft Auto V"},
    {"helldivers2.exe", "HELLDIVERS 2"},
    {"hogwartslegacy.exe", "Hogwarts Legacy"},
    {"hoi4.exe", "Hearts of Iron IV"},
    {"league of legends.exe", "League of Legends"},
    {"left4dead2.exe", "Left 4 Dead 2"},
    {"lethal company.exe", "Lethal Company"},
    {"lostark.exe", "Lost Ark"},
    {"marvel-win64-shipping.exe", "Marvel Rivals"},
    {"minecraft.windows.exe", "Minecraft: Bedrock Edition"},
    {"overwatch.exe", "Overwatch"},
    {"palworld-win64-shipping.exe", "Palworld"},
    {"pathofexile.exe", "Path of Exile"},
    {"pathofexile2.exe", "Path of Exile 2"},
    {"pathofexile2steam.exe", "Path of Exile 2"},
    {"pathofexile_x64.exe", "Path of Exile"},
    {"pathofexilesteam.exe", "Path of Exile"},
    {"phasmophobia.exe", "Phasmophobia"},
    {"pioneergame.exe", "ARC Raiders"},
    {"portal2.exe", "Portal 2"},
    {"projectzomboid64.exe", "Project Zomboid"},
    {"r5apex.exe", "Apex Legends"},
    {"r5apex_dx12.exe", "Apex Legends"},
    {"rainbowsix.exe", "Rainbow Six Siege"},
    {"rainbowsix_dx11.exe", "Rainbow Six Siege"},
    {"rainbowsix_vulkan.exe", "Rainbow Six Siege"},
    {"rdr2.exe", "Red Dead Redemption 2"},
    {"repo.exe", "R.E.P.O."},
    {"rimworldwin64.exe", "RimWorld"},
    {"robloxplayerbeta.exe", "Roblox"},
    {"rocketleague.exe", "Rocket League"},
    {"rustclient.exe", "Rust"},
    {"skyrimse.exe", "Skyrim Special Edition"},
    {"sonsoftheforest.exe", "Sons of the Forest"},
    {"sotgame.exe", "Sea of Thieves"},
    {"squadgame.exe", "Squad"},
    {"stalker2-win64-shipping.exe", "S.T.A.L.K.E.R. 2"},
    {"stardew valley.exe", "Stardew Valley"},
    {"starfield.exe", "Starfield"},
    {"starrail.exe", "Honkai: Star Rail"},
    {"stellaris.exe", "Stellaris"},
    {"tankmir.exe", "Мир танков"},
    {"terraria.exe", "Terraria"},
    {"tf_win64.exe", "Team Fortress 2"},
    {"theforest.exe", "The Forest"},
    {"tmodloader.exe", "Terraria"},
    {"tslgame.exe", "PUBG: BATTLEGROUNDS"},
    {"uagrayzone-win64-shipping.exe", "Arena Breakout: Infinite"},
    {"valheim.exe", "Valheim"},
    {"valorant-win64-shipping.exe", "VALORANT"},
    {"warframe.x64.exe", "Warframe"},
    {"witcher3.exe", "The Witcher 3: Wild Hunt"},
    {"worldoftanks.exe", "World of Tanks"},
    {"worldofwarships64.exe", "World of Warships"},
    {"wow.exe", "World of Warcraft"},
    {"wowclassic.exe", "World of Warcraft Classic"},
    {"yuanshen.exe", "Genshin Impact"},
    {"zenlesszonezero.exe", "Zenless Zone Zero"},
}};

namespace {

// cs2.exe has exactly 7 bytes and fortniteclient-win64-shipping.exe exactly 33; a new row outside
// these bounds needs them widened, or the build stops.
constexpr std::size_t shortest_name = 7;
constexpr std::size_t longest_name = 33;

constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < known_games.size(); ++i) {
    const auto& name = known_games[i].name;
    if (name.size() < shortest_name || name.size() > longest_name || !name.ends_with(".exe")) return false;
    // Capitals are refused because key_form lowers them, so a row holding one could never match.
    for (char c : name) {
      bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '_' || c == '-';
      if (!allowed) return false;
    }
    // Strictly ascending: sorted for the binary search, and no name twice.
    if (i > 0 && !(known_games[i - 1].name < name)) return false;
    // detect_game reports an empty title when no game runs, so a row must not have one.
    if (known_games[i].title.empty()) return false;
  }
  return true;
}
static_assert(table_is_well_formed());

}  // namespace

std::optional<std::string_view> game_title(std::string_view name) {
  // These are the bounds the table check enforces, so this shortcut cannot hide a row.
  if (name.size() < shortest_name || name.size() > longest_name) return std::nullopt;
  auto it = std::ranges::lower_bound(known_games, name, {}, &KnownGame::name);
  // lower_bound gives the first row not below the name, which need not be equal: cs3.exe lands on
  // cyberpunk2077.exe and gets no title. Past the last row, as with zzz.exe, there is nothing to
  // read, so the end is tested first.
  if (it == known_games.end() || it->name != name) return std::nullopt;
  return it->title;
}

std::string key_form(std::u16string_view exe_name) {
  std::string key = utf16_to_utf8(exe_name);
  for (char& c : key) {
    // The bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass through intact,
    // whatever the locale; CS2.exe becomes cs2.exe.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return key;
}

}  // namespace orvane
