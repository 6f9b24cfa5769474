// The frame rate in PresentMon's CSV output.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "fakes/fake_perf.h"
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
      // NaN compares false both ways, so it must not slip past a range check into the sum.
      {"nan and infinite frame times are skipped",
       header + rows(3, "20") + rows(1, "nan") + rows(1, "NaN") + rows(1, "-nan") + rows(1, "inf") +
           rows(1, "-inf") + rows(1, "Infinity") + rows(1, "1e400") + rows(1, "1e-400"),
       50},
      {"a nan or inf row without the swap chain is harmless", header + rows(3, "20") + "g,nan\ng,inf\ng,-inf\n", 50},
      {"nan rows alone give nothing", header + rows(3, "nan"), {}},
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

TEST(PresentMonArguments, CommandLine) {
  EXPECT_EQ(presentmon_arguments(1234, 99),
            (std::vector<std::string>{"--process_id", "1234", "--output_stdout", "--no_console_stats", "--v1_metrics",
                                      "--timed", "3", "--terminate_after_timed", "--terminate_on_proc_exit",
                                      "--session_name", "OrvaneVoice-99"}));
}

TEST(PresentMonChannel, SendsFailOnceTheSamplerHasGone) {
  std::optional<PresentMonSender> sender;
  {
    PresentMonReceiver receiver;
    sender.emplace(receiver.sender());
    EXPECT_FALSE(receiver.try_receive());
    EXPECT_TRUE(sender->send({7, 60}));
    auto got = receiver.try_receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->pid, 7u);
    EXPECT_EQ(got->fps, 60u);
    EXPECT_FALSE(receiver.try_receive());
  }
  EXPECT_FALSE(sender->send({7, 60}));
}

// Every ending of a run sends its one result, which is what lets the sampler start the next run;
// the run is bounded at 5 s past its 3 s and at 16 MiB of output.
TEST(PresentMonRun, SendsOneResultWhateverTheRunGives) {
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> run;
    std::optional<uint32_t> fps;
  };
  const Case cases[] = {
      {"a rate", [] { return header + rows(3, "10"); }, 100},
      {"ended or not started", [] { return std::nullopt; }, std::nullopt},
      {"no thread for its reader", []() -> std::optional<std::string> {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       }, std::nullopt},
      {"out of memory", []() -> std::optional<std::string> { throw std::bad_alloc(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fakes::FakePerf perf({});
    std::optional<platform::RunLimits> limits;
    perf.run = [&](const std::filesystem::path&, const std::vector<std::string>&, const platform::RunLimits& l) {
      limits = l;
      return c.run();
    };
    PresentMonReceiver receiver;
    presentmon_thread(perf, "PresentMon.exe", 42, 7, receiver.sender());
    auto result = receiver.try_receive();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pid, 42u);
    EXPECT_EQ(result->fps, c.fps);
    EXPECT_FALSE(receiver.try_receive());
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->time, std::chrono::seconds(8));
    EXPECT_EQ(limits->output_bytes, 16u * 1024 * 1024);
  }
}

// One sampler's cycles, a second apart unless said otherwise.
TEST(PresentMonSchedule, RunsAndRates) {
  using std::chrono::seconds;
  const auto t0 = PresentMonSchedule::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    int at;  // seconds after set-up
    uint32_t pid;
    bool kernel_fps;
    std::optional<PresentMonResult> waiting;
    bool starts;
    std::optional<uint32_t> fps;
  } steps[] = {
      {1, 0, false, {}, false, {}},         // no game: no run, even though the first run is due
      {2, 42, false, {}, false, {}},        // a new game: the first run waits 2 s
      {3, 42, false, {}, false, {}},
      {4, 42, false, {}, true, {}},         // 2 s after the change
      {5, 42, false, {}, false, {}},        // in flight
      {6, 42, false, PresentMonResult{42, 60}, true, 60},  // a rate: the next run at once
      {7, 42, false, PresentMonResult{42, {}}, false, {}},  // no rate: wait 20 s
      {26, 42, false, {}, false, {}},
      {27, 42, false, {}, true, {}},
      {28, 42, true, {}, false, {}},        // the kernel gives a rate: no new run
      {29, 7, false, PresentMonResult{42, 90}, false, {}},  // another game: the old result is dropped
      {30, 7, false, {}, false, {}},
      {31, 7, false, {}, true, {}},
      {32, 7, true, PresentMonResult{7, 75}, false, 75},  // read, but no next run while the kernel gives one
      {33, 7, false, {}, true, 75},         // the kernel stopped giving one; the run was due
      {34, 0, false, PresentMonResult{7, 80}, false, {}},  // the game ended
      {35, 0, false, {}, false, {}},
  };
  PresentMonSchedule schedule(t0);
  for (const auto& s : steps) {
    EXPECT_EQ(schedule.cycle(s.pid, s.kernel_fps, s.waiting, t0 + seconds(s.at)), s.starts) << "at " << s.at;
    EXPECT_EQ(schedule.fps(), s.fps) << "at " << s.at;
  }
}

}  // namespace
}  // namespace orvane
