// The frame rate in PresentMon's CSV output.
#include <gtest/gtest.h>

#include <string>

#include "metrics/presentmon.h"

namespace orvane {
namespace {

const std::string header = "Application,MsBetweenPresents,SwapChainAddress\n";

std::string rows(int n, const std::string& ms, const std::string& chain = "0xA") {
  std::string s;
  for (int i = 0; i < n; ++i) s += "game.exe," + ms + "," + chain + "\n";
  return s;
}

TEST(PresentMonCsv, FrameRates) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<uint32_t> fps;
  } cases[] = {
      {"three frames of 16.7 ms", header + rows(3, "16.7"), 60},
      {"two frames are too few", header + rows(2, "16.7"), {}},
      {"header case and spaces", "Application, msBetweenPresents ,SWAPCHAINADDRESS\n" + rows(3, "10"), 100},
      {"Windows line endings", "Application,MsBetweenPresents,SwapChainAddress\r\ng,10,0xA\r\ng,10,0xA\r\ng,10,0xA\r\n", 100},
      {"last line without line feed", header + rows(2, "10") + "g,10,0xA", 100},
      {"busiest swap chain alone", header + rows(180, "10", "0xA") + rows(5, "1", "0xB"), 100},
      {"rows outside the range are skipped",
       header + rows(3, "20") + rows(1, "0") + rows(1, "-5") + rows(1, "3000") + rows(1, "abc") + rows(1, "") +
           rows(1, "1e9"),
       50},
      {"sign and exponent", header + rows(3, "+1.25e1"), 80},
      {"spaces around the frame time", header + rows(3, " 20 "), 50},
      {"too few fields for the frame time are skipped", header + "g\n" + rows(3, "20"), 50},
      {"kept row without the swap chain spoils all", header + rows(3, "20") + "g,20\n", {}},
      {"skipped row without the swap chain is harmless", header + rows(3, "20") + "g,0\n", 50},
      // A leading space makes another key: 2 + 2 frames, neither has 3.
      {"the swap-chain field is not trimmed", header + rows(2, "20", "0xA") + rows(2, "20", " 0xA"), {}},
      {"empty output", "", {}},
      {"no header", rows(3, "20"), {}},
      {"missing column", "Application,MsBetweenPresents\n" + rows(3, "20"), {}},
      {"no rows", header, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_presentmon_csv(c.text), c.fps) << c.what;
}

TEST(PresentMonCsv, RoundsHalfAwayFromZero) {
  // 3 frames over 2400 ms: 1.25 fps -> 1; 3 frames over 1200 ms: 2.5 -> 3.
  EXPECT_EQ(parse_presentmon_csv(header + rows(3, "800")), 1u);
  EXPECT_EQ(parse_presentmon_csv(header + rows(3, "400")), 3u);
  EXPECT_EQ(parse_presentmon_csv(header + rows(4, "0.0000001")), 4294967295u);
}

}  // namespace
}  // namespace orvane
