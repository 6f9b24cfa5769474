// Loopback capture against fake audio, processes and capture facilities: what the page receives
// on its channel in each case.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_audio.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "loopback/capture.h"

namespace orvane {
namespace {

using fakes::FakeCaptureFailure;
using fakes::FakePacket;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t game_pid = 700;
constexpr const char* game_name = "Game.exe";

// A frame is four bytes here, so frames_of(3, 0x11) is 12 bytes of 0x11. The byte counts the tests
// expect are frame counts times four.
Bytes frames_of(std::size_t frames, uint8_t value) { return Bytes(frames * 4, value); }

// The fakes belong to app_, and the fixture keeps plain pointers so a test can steer them while
// the capture runs on its own thread. SetUp arranges a world that passes the capture's checks:
// process 700 is listed, its path ends in Game.exe and it owns an audio session. A test then
// changes the one thing it is about.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto audio = std::make_unique<fakes::FakeAudio>();
    auto processes = std::make_unique<fakes::FakeProcesses>();
    auto capture = std::make_unique<fakes::FakeCapture>();
    // The pointers are taken before the moves below, which leave the local unique_ptrs null.
    audio_ = audio.get();
    processes_ = processes.get();
    capture_ = capture.get();
    app_.facilities().audio = std::move(audio);
    app_.facilities().processes = std::move(processes);
    app_.facilities().capture = std::move(capture);
    processes_->set(fakes::ProcessWorld{.processes = {{game_pid, u"Game.exe", 1}}});
    audio_->add_process(game_pid, u"C:\\Games\\Game.exe");
    session_ = audio_->add(0, fakes::FakeSession{.owner = game_pid});
  }

  void TearDown() override {
    // Every capture thread must be done with the facilities before they go.
    stop_capture();
    for (auto id : used_) EXPECT_TRUE(wait_for(id, [](auto& log) { return ended(log); })) << "channel " << id;
  }

  void start(uint32_t channel, uint32_t pid = game_pid, std::string name = game_name) {
    // Recorded before the call, so TearDown waits for this channel even when the test leaves early
    // through a failed ASSERT.
    used_.push_back(channel);
    app_audio(app_, page_, pid, std::move(name), channel);
  }

  // An empty message marks the end of a capture. The first half of the test matters: back() on a
  // log without messages is undefined.
  static bool ended(const fakes::FakeChannel::Log& log) { return !log.bytes.empty() && log.bytes.back().empty(); }

  template <class Pred>
  bool wait_for(uint32_t channel, Pred pred) {
    return app_.channel_log(channel)->wait(pred);
  }
  // The count includes the start byte, so waiting for 2 means the start byte and the first chunk.
  // It compares with >= because the capture thread may have sent more by the time the predicate
  // runs.
  bool wait_messages(uint32_t channel, std::size_t count) {
    return wait_for(channel, [&](auto& log) { return log.bytes.size() >= count; });
  }
  bool wait_end(uint32_t channel) {
    return wait_for(channel, [](auto& log) { return ended(log); });
  }
  // Returns a copy made under the log's mutex, since the capture thread may be appending at the
  // same moment. Two calls can therefore see different states unless the test has waited for the
  // capture to settle.
  std::vector<Bytes> messages(uint32_t channel) {
    auto log = app_.channel_log(channel);
    std::lock_guard lock(log->mutex);
    return log->bytes;
  }
  std::vector<std::size_t> sizes(uint32_t channel) {
    std::vector<std::size_t> out;
    for (const auto& m : messages(channel)) out.push_back(m.size());
    return out;
  }

  fakes::FakeApp app_;
  shell::PageRef page_{"main", 1};
  fakes::FakeAudio* audio_ = nullptr;
  fakes::FakeProcesses* processes_ = nullptr;
  fakes::FakeCapture* capture_ = nullptr;
  std::size_t session_ = 0;
  std::vector<uint32_t> used_;
};

// One refused or failed start. The defaults describe the game that SetUp arranges, so a case names
// just what differs. arrange is a plain function pointer, so its lambdas cannot capture. starts is
// the number of activations expected: 0 when a check refuses first, 1 when the activation itself
// fails.
struct CheckCase {
  const char* what;
  void (*arrange)(CaptureTest&, fakes::FakeAudio&, fakes::FakeCapture&);
  uint32_t pid = game_pid;
  const char* name = game_name;
  int starts = 0;
};

class CaptureChecks : public CaptureTest, public ::testing::WithParamInterface<CheckCase> {};

// The page sees the same thing for each cause: one empty message and no 0x01 before it. The counts
// are read right after the end message arrives, so streams and process handles have to be released
// before it is sent.
TEST_P(CaptureChecks, SendOnlyTheEndMessage) {
  const auto& c = GetParam();
  c.arrange(*this, *audio_, *capture_);
  start(1, c.pid, c.name);
  ASSERT_TRUE(wait_end(1));
  EXPECT_EQ(sizes(1), std::vector<std::size_t>{0});
  EXPECT_EQ(capture_->starts(), c.starts);
  EXPECT_EQ(capture_->live_streams(), 0);
  EXPECT_EQ(audio_->live_processes(), 0);
}

void nothing(CaptureTest&, fakes::FakeAudio&, fakes::FakeCapture&) {}

// The name check is exact: with the right pid, "GAME.EXE" and "Game.exe " with its trailing space
// are both refused. The what texts become test names, so they must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureChecks,
    ::testing::Values(
        CheckCase{"audio_start_fails", [](CaptureTest&, fakes::FakeAudio& a, fakes::FakeCapture&) { a.set_start_fails(true); }},
        CheckCase{"process_zero", nothing, 0},
        CheckCase{"own_process", nothing, fakes::fake_own_pid},
        CheckCase{"unknown_process", nothing, 701},
        CheckCase{"session_gone_silent",
                  [](CaptureTest&, fakes::FakeAudio& a, fakes::FakeCapture&) {
                    // The session still exists and still belongs to the game, but an inactive one
                    // does not count as playing.
                    a.change(0, fakes::FakeSession{.owner = game_pid, .state = platform::SessionState::inactive});
                  }},
        CheckCase{"name_in_other_case", nothing, game_pid, "GAME.EXE"},
        CheckCase{"name_longer", nothing, game_pid, "Game.exe "},
        CheckCase{"activation_fails",
                  [](CaptureTest&, fakes::FakeAudio&, fakes::FakeCapture& c) { c.set_start_fails(true); }, game_pid,
                  game_name, 1}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(CaptureTest, StreamsStartByteThenChunksAndEndsOnStop) {
  // Both packets are queued before the start, so the first read finds them together and joins
  // them: 12 + 8 bytes become one 20-byte chunk.
  capture_->queue({frames_of(3, 0x11)});
  capture_->queue({frames_of(2, 0x22)});
  start(1);
  // The chunk must have arrived before the stop, because a stop that comes earlier ends the
  // capture without it.
  ASSERT_TRUE(wait_messages(1, 2));
  EXPECT_EQ(capture_->started_pids(), std::vector<uint32_t>{game_pid});
  stop_capture();
  ASSERT_TRUE(wait_end(1));

  Bytes chunk = frames_of(3, 0x11);
  auto second = frames_of(2, 0x22);
  chunk.insert(chunk.end(), second.begin(), second.end());
  EXPECT_EQ(messages(1), (std::vector<Bytes>{{0x01}, chunk, {}}));
  EXPECT_EQ(capture_->stops(), 1);
  EXPECT_EQ(capture_->live_streams(), 0);
}

TEST_F(CaptureTest, SilentAndEmptyPacketsBecomeZerosOfTheirFullLength) {
  capture_->queue({frames_of(2, 0xAB), true});
  capture_->queue({frames_of(1, 0xCD), false, true});
  capture_->queue({frames_of(1, 0x7F)});
  start(1);
  ASSERT_TRUE(wait_messages(1, 2));
  // The two flagged packets hold 2 and 1 frames, 8 + 4 = 12 bytes, and must arrive as zeros, not
  // as their stored 0xAB and 0xCD. Dropping them instead would shorten the stream and shift the
  // sound that follows.
  Bytes expected(12, 0);
  expected.insert(expected.end(), 4, 0x7F);
  EXPECT_EQ(messages(1).at(1), expected);
}

TEST_F(CaptureTest, ABacklogIsSentInChunksOfAboutAHundredMilliseconds) {
  // 4,000-byte packets: a chunk passes 19,200 bytes only by its last packet.
  for (int i = 0; i < 12; ++i) capture_->queue({frames_of(1000, static_cast<uint8_t>(i))});
  start(1);
  ASSERT_TRUE(wait_messages(1, 4));
  // Four packets make 16,000 bytes, still under the limit, and the fifth brings 20,000, so a chunk
  // is sent there. Twelve packets split 5 + 5 + 2, and the last 8,000 bytes go out short because
  // the queue is empty.
  EXPECT_EQ(sizes(1), (std::vector<std::size_t>{1, 20'000, 20'000, 8'000}));
}

TEST_F(CaptureTest, AChunkThatReachesExactly19200BytesIsSentWithoutAnotherPacket) {
  // 1,200-frame packets: four make 19,200 bytes, the limit itself.
  for (int i = 0; i < 10; ++i) capture_->queue({frames_of(1200, static_cast<uint8_t>(i))});
  start(1);
  ASSERT_TRUE(wait_messages(1, 4));
  auto chunk_of = [](int first, int count) {
    Bytes out;
    for (int i = first; i < first + count; ++i) {
      auto packet = frames_of(1200, static_cast<uint8_t>(i));
      out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
  };
  const auto got = messages(1);
  // A limit tested with > instead of >= would give 24,000 bytes first. Ten packets split 4 + 4 +
  // 2. This is an ASSERT because the lines below index the messages. They compare contents, since
  // sizes alone would not show swapped packets.
  ASSERT_EQ(sizes(1), (std::vector<std::size_t>{1, 19'200, 19'200, 9'600}));
  EXPECT_EQ(got[1], chunk_of(0, 4));
  EXPECT_EQ(got[2], chunk_of(4, 4));
  EXPECT_EQ(got[3], chunk_of(8, 2));
}

TEST_F(CaptureTest, GoesOnWithoutChunksWhileNothingPlays) {
  start(1);
  ASSERT_TRUE(wait_messages(1, 1));
  // Five further polls find no packet and send nothing, and the capture stays alive: the single
  // frame queued afterwards still arrives as a 4-byte chunk.
  ASSERT_TRUE(capture_->wait_more_polls(5));
  EXPECT_EQ(sizes(1), std::vector<std::size_t>{1});
  capture_->queue({frames_of(1, 0x01)});
  ASSERT_TRUE(wait_messages(1, 2));
  EXPECT_EQ(sizes(1), (std::vector<std::size_t>{1, 4}));
}

TEST_F(CaptureTest, AStopDuringActivationStillSendsTheStartThenEndsBeforeAnyChunk) {
  capture_->queue({frames_of(10, 0x55)});
  // Holding the activation and waiting until it has begun makes the stop land inside it every
  // time. Without that, the stop could come before the activation or after the first chunk.
  capture_->hold_start();
  start(1);
  ASSERT_TRUE(capture_->wait_starts(1));
  stop_capture();
  capture_->release_start();
  ASSERT_TRUE(wait_end(1));
  // The queued 40 bytes are never sent, although they were waiting before the capture began.
  EXPECT_EQ(messages(1), (std::vector<Bytes>{{0x01}, {}}));
  EXPECT_EQ(capture_->stops(), 1);
}

// Here the capture notices the end by itself, with no stop_capture call, and it still stops the
// stream in the normal way, unlike after a failed stream call.
TEST_F(CaptureTest, TheCapturedProcessEndingEndsTheCapture) {
  start(1);
  ASSERT_TRUE(wait_messages(1, 1));
  capture_->set_process_running(false);
  ASSERT_TRUE(wait_end(1));
  EXPECT_EQ(sizes(1), (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(capture_->stops(), 1);
}

TEST_F(CaptureTest, ANewCallReplacesTheRunningCapture) {
  start(1);
  ASSERT_TRUE(wait_messages(1, 1));
  // The first capture gets its end message on its own channel, and the second starts on channel 2
  // with a start byte of its own.
  start(2);
  ASSERT_TRUE(wait_end(1));
  ASSERT_TRUE(wait_messages(2, 1));
  EXPECT_EQ(messages(2).at(0), Bytes{0x01});
  EXPECT_EQ(capture_->starts(), 2);
}

TEST_F(CaptureTest, ACallWithoutAChannelOnlyStops) {
  start(1);
  ASSERT_TRUE(wait_messages(1, 1));
  // The pid and name are valid, so the missing channel is the sole reason nothing starts. Waiting
  // for the slot to be idle comes before the count, so a late second start would show.
  app_audio(app_, page_, game_pid, game_name, std::nullopt);
  ASSERT_TRUE(wait_end(1));
  EXPECT_TRUE(capture_slot.wait_until_idle(std::chrono::seconds(5)));
  EXPECT_EQ(capture_->starts(), 1);
}

class CaptureStreamFailures : public CaptureTest, public ::testing::WithParamInterface<FakeCaptureFailure> {};

TEST_P(CaptureStreamFailures, EndTheCaptureAfterTheChunksSentSoFarWithoutStopping) {
  capture_->queue({frames_of(2, 0x11)});
  start(1);
  ASSERT_TRUE(wait_messages(1, 2));
  capture_->fail(GetParam());
  // This packet gives the failing call something to work on. Its 8 bytes must not reach the page,
  // so the sizes stay at start byte, first chunk, end.
  capture_->queue({frames_of(2, 0x22)});
  ASSERT_TRUE(wait_end(1));
  EXPECT_EQ(sizes(1), (std::vector<std::size_t>{1, 8, 0}));
  // After a failed call the stream is released without being stopped first, hence no stops and yet
  // no live streams.
  EXPECT_EQ(capture_->stops(), 0);
  EXPECT_EQ(capture_->live_streams(), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CaptureStreamFailures,
                         ::testing::Values(FakeCaptureFailure::packet_size, FakeCaptureFailure::get_packet,
                                           FakeCaptureFailure::release_packet));

TEST_F(CaptureTest, AFailedSendEndsTheCaptureAndTheEndMessageIsStillAttempted) {
  struct {
    std::size_t fail_at;
    std::vector<std::string> attempts;
  } cases[] = {{1, {"bytes:1", "bytes:0"}}, {2, {"bytes:1", "bytes:4", "bytes:0"}}};
  for (const auto& c : cases) {
    // The first case ends at the start byte and would leave a packet in the queue for the next
    // case, so only the second one queues any.
    if (c.fail_at > 1) capture_->queue({frames_of(1, 0x01)});
    auto seen = std::make_shared<fakes::FakeChannel::Log>();
    // The number of sends that succeed. With fail_at 2 the start byte goes through and the 4-byte
    // chunk fails, and the empty end message is attempted all the same.
    seen->accept = c.fail_at - 1;
    auto channel = std::make_unique<fakes::FakeChannel>(9, seen);
    auto [sender, receiver] = make_stop_channel();
    const int stops_before = capture_->stops();
    // Called directly on the test's thread, so the attempts are complete when it returns. The
    // sender stays in scope and unused, which leaves the failed send as what ends the capture.
    capture_thread(CaptureJob{std::move(receiver), game_pid, game_name, std::move(channel)},
                   CaptureFacilities{*audio_, *processes_, *capture_});
    EXPECT_EQ(seen->attempts, c.attempts) << "failing send " << c.fail_at;
    EXPECT_EQ(capture_->stops(), stops_before);
    EXPECT_EQ(capture_->live_streams(), 0);
  }
}

}  // namespace
}  // namespace orvane
