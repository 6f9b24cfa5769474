// The sound-server capture against a private PulseAudio with a null sink: a player started under
// a shell is captured through the shell's process tree, and another player is not.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "fakes/temp_dir.h"
#include "loopback/capture.h"
#include "platform/capture.h"
#include "pulse_server.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::eventually;

using testing_pulse::end;
using testing_pulse::read_file;
using testing_pulse::spawn;

// Ten seconds of one constant stereo sample value.
void write_tone(const fs::path& path, int16_t value) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> frame{static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>((value >> 8) & 0xff),
                             static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>((value >> 8) & 0xff)};
  for (int i = 0; i < 48'000 * 10; ++i) out.write(reinterpret_cast<const char*>(frame.data()), 4);
}

class CapturePulse : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.wait_ready()) << "the sound server did not start: " << server.log_text();
  }
  void TearDown() override {
    stop_capture();
    for (pid_t p : players) end(p);
  }

  std::string log(const std::string& name) { return (dir.path() / (name + ".log")).string(); }

  // A shell whose child plays a constant value into the null sink, and, when `later` is given, a
  // second child that starts a second later and plays that value; the shell's pid.
  pid_t play_under_shell(int16_t value, std::optional<int16_t> later = std::nullopt) {
    auto player = [&](int16_t v) {
      auto tone = dir.path() / ("tone" + std::to_string(v) + ".raw");
      write_tone(tone, v);
      return "/usr/bin/pacat --playback --format=s16le --rate=48000 --channels=2 --latency-msec=30 '" +
             tone.string() + "' & ";
    };
    std::string script = player(value);
    if (later) script += "sleep 1; " + player(*later);
    // "wait" keeps the shell from replacing itself with the player.
    pid_t pid = spawn("/bin/sh", {"sh", "-c", script + "wait"}, log("player"));
    players.push_back(pid);
    return pid;
  }

  // Starts capturing `pid`'s tree on channel 3 of `app`, with checks that let it through.
  static std::shared_ptr<fakes::FakeChannel::Log> capture(fakes::FakeApp& app, pid_t pid) {
    auto audio = std::make_unique<fakes::FakeAudio>();
    auto processes = std::make_unique<fakes::FakeProcesses>();
    audio->add_process(pid, u"C:\\bin\\sh");
    audio->add(0, fakes::FakeSession{.owner = static_cast<uint32_t>(pid)});
    processes->set(fakes::ProcessWorld{.processes = {{static_cast<uint32_t>(pid), u"sh", 1}}});
    app.facilities().audio = std::move(audio);
    app.facilities().processes = std::move(processes);
    app.facilities().capture = platform::make_capture();
    app_audio(app, shell::PageRef{"main", 1}, pid, "sh", 3);
    return app.channel_log(3);
  }

  // Stops the capture and waits for its end message: then its thread is done with the app.
  static bool stop_and_wait_end(fakes::FakeChannel::Log& log) {
    stop_capture();
    return eventually([&] {
      std::lock_guard lock(log.mutex);
      return !log.bytes.empty() && log.bytes.back().empty();
    });
  }

  static std::vector<int16_t> samples_of(fakes::FakeChannel::Log& log) {
    std::lock_guard lock(log.mutex);
    std::vector<int16_t> out;
    for (std::size_t i = 1; i < log.bytes.size(); ++i) {
      for (std::size_t b = 0; b + 1 < log.bytes[i].size(); b += 2)
        out.push_back(static_cast<int16_t>(log.bytes[i][b] | (log.bytes[i][b + 1] << 8)));
    }
    return out;
  }

  static std::size_t sink_inputs() {
    FILE* p = popen("pactl list short sink-inputs 2>/dev/null | wc -l", "r");
    if (!p) return 0;
    std::size_t n = 0;
    if (fscanf(p, "%zu", &n) != 1) n = 0;
    pclose(p);
    return n;
  }

  fakes::TempDir dir;
  testing_pulse::Server server{dir.path(), "rate=48000 format=s16le channels=2"};
  std::vector<pid_t> players;
};

TEST_F(CapturePulse, StreamsTheProcessTreesSoundOnlyAndEndsAfterStop) {
  const int16_t ours = 1000, theirs = 3000;
  pid_t shell_pid = play_under_shell(ours);
  play_under_shell(theirs);
  ASSERT_TRUE(eventually([] { return sink_inputs() == 2; })) << read_file(log("player"));

  fakes::FakeApp app;
  auto channel = capture(app, shell_pid);
  // Half a second of audio.
  const bool streamed = eventually([&] { return samples_of(*channel).size() >= 48'000; });
  ASSERT_TRUE(stop_and_wait_end(*channel));
  ASSERT_TRUE(streamed) << ::testing::PrintToString(channel->all);

  std::lock_guard lock(channel->mutex);
  ASSERT_GE(channel->bytes.size(), 3u);
  EXPECT_EQ(channel->bytes.front(), std::vector<uint8_t>{0x01});
  std::size_t samples = 0, exact = 0;
  for (std::size_t i = 1; i + 1 < channel->bytes.size(); ++i) {
    const auto& chunk = channel->bytes[i];
    ASSERT_FALSE(chunk.empty());
    ASSERT_EQ(chunk.size() % 4, 0u) << "whole frames";
    for (std::size_t b = 0; b < chunk.size(); b += 2) {
      auto v = static_cast<int16_t>(chunk[b] | (chunk[b + 1] << 8));
      ++samples;
      if (v == ours) ++exact;
      EXPECT_NE(v, theirs + ours);
      EXPECT_NE(v, theirs);
    }
  }
  // Start-up edges of the stream may hold silence; the rest is our player alone.
  EXPECT_GT(exact, samples * 8 / 10);
  EXPECT_EQ(channel->bytes.back().size(), 0u);
}

TEST_F(CapturePulse, APlayerThatTheTreeStartsLaterIsCapturedToo) {
  const int16_t first = 1000, second = 2000;
  pid_t shell_pid = play_under_shell(first, second);
  ASSERT_TRUE(eventually([] { return sink_inputs() == 1; })) << read_file(log("player"));

  fakes::FakeApp app;
  auto channel = capture(app, shell_pid);
  // Only the second player brings samples above the first one's value.
  const bool mixed = eventually([&] {
    auto samples = samples_of(*channel);
    return std::ranges::any_of(samples, [&](int16_t v) { return v >= second; });
  });
  ASSERT_TRUE(stop_and_wait_end(*channel));
  EXPECT_TRUE(mixed) << "samples: " << samples_of(*channel).size();
}

TEST_F(CapturePulse, EndsByItselfOnceTheCapturedProcessHasEnded) {
  pid_t shell_pid = play_under_shell(1000);
  ASSERT_TRUE(eventually([] { return sink_inputs() == 1; })) << read_file(log("player"));

  fakes::FakeApp app;
  auto channel = capture(app, shell_pid);
  ASSERT_TRUE(eventually([&] { return !samples_of(*channel).empty(); }));
  // Not reaped yet: a process that has ended but is still a zombie counts as ended.
  kill(shell_pid, SIGKILL);
  EXPECT_TRUE(channel->wait([](const fakes::FakeChannel::Log& l) { return !l.bytes.empty() && l.bytes.back().empty(); },
                            5s))
      << "no end message without a stop";
}

TEST_F(CapturePulse, StartFailsForAProcessThatPlaysNothing) {
  EXPECT_EQ(platform::make_capture()->start(static_cast<uint32_t>(getpid())), nullptr);
}

TEST(CaptureNoServer, StartFailsFast) {
  fakes::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", dir.path().c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::make_capture()->start(1), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
}

}  // namespace
}  // namespace orvane
