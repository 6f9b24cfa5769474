/*
 * Tests the voice keys at three levels: the mapping from key names to virtual-key codes, the
 * poller's loop over a scripted keyboard, and the voice_keys command with live pollers on a fake
 * keyboard. The scripted runs compare the sent words and also the key reads of each cycle, so they
 * pin down what the loop looks at as well as what it reports. The live tests press keys on a
 * FakeKeyboard shared with the poller's thread and wait for the channel's log to follow. They also
 * share the global voice_keys_slot, which has to be stopped and its reader closed before the next
 * test begins.
 */
#include "desktop/voice_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop/main_window.h"
#include "fakes/eventually.h"
#include "fakes/fake_input.h"
#include "fakes/fake_shell.h"
#include "main/commands.h"

namespace orvane {
namespace {

using fakes::KeyStep;
namespace vk = platform::vk;

constexpr uint64_t own = 0x1234;    // the fake main window's handle
constexpr uint64_t other = 0x9999;  // some other application's window
constexpr uint32_t ctrl = vk::control, shift = vk::shift, lwin = vk::left_win, rwin = vk::right_win;
constexpr uint32_t M = 'M', D = 'D', A = 'A';

// Letters and digits map to their own character codes, while the numeric pad counts up from 0x60:
// Numpad7 is 0x67.
TEST(VoiceKeyCode, MapsEveryNameOfTheTable) {
  for (char c = 'A'; c <= 'Z'; ++c) EXPECT_EQ(voice_key_code(std::string("Key") + c), uint32_t(c)) << c;
  for (char c = '0'; c <= '9'; ++c) {
    EXPECT_EQ(voice_key_code(std::string("Digit") + c), uint32_t(c)) << c;
    EXPECT_EQ(voice_key_code(std::string("Numpad") + c), uint32_t(0x60 + (c - '0'))) << c;
  }
  EXPECT_EQ(voice_key_code("Space"), 0x20u);
  EXPECT_EQ(voice_key_code("CapsLock"), 0x14u);
  EXPECT_EQ(voice_key_code("Backquote"), 0xC0u);
  EXPECT_EQ(voice_key_code("ShiftLeft"), 0xA0u);
  EXPECT_EQ(voice_key_code("ShiftRight"), 0xA1u);
}

// 0 stands for no key. The match is exact in case, length and spaces, so "Numpad10" does not pass
// as Numpad1 with something behind it.
TEST(VoiceKeyCode, EveryOtherNameIsNoKey) {
  for (std::string_view name :
       {"", "Key", "Keya", "KeyAB", "keyA", "Key1", "Digit", "Digit10", "DigitA", "Numpad", "Numpad10", "NumpadA",
        "Enter", "space", "SPACE", "Space ", " Space", "ShiftLeft2", "ControlLeft", "MetaLeft"}) {
    EXPECT_EQ(voice_key_code(name), 0u) << '"' << name << '"';
  }
  // The explicit length keeps the zero byte in the view, where a plain literal would end before
  // it. A comparison that stopped at the zero would wrongly find the key.
  EXPECT_EQ(voice_key_code(std::string_view("KeyA\0", 5)), 0u);
  EXPECT_EQ(voice_key_code(std::string_view("Space\0", 6)), 0u);
}

// Runs a poller over one key state per cycle and returns what it sent.
struct Run {
  // The JSON texts as sent, so a word still has its quotes: "\"talk\"".
  std::vector<std::string> sent;
  // Shared with the ScriptedKeys given to the poller, so that the record can be read after they
  // are gone.
  std::shared_ptr<fakes::ScriptedKeys::Record> reads;
  std::size_t cycles = 0;
};

// `accept`: the sends that succeed before they fail.
Run run_poller(std::string_view key, std::vector<KeyStep> steps, std::size_t accept = SIZE_MAX) {
  Run run;
  auto log = std::make_shared<fakes::FakeChannel::Log>();
  log->accept = accept;
  run.reads = std::make_shared<fakes::ScriptedKeys::Record>();
  auto [sender, receiver] = make_stop_channel();
  // The callback at the script's end empties the optional and so drops the sender, which ends the
  // loop. The shared_ptr keeps the lambda copyable whatever the sender itself allows.
  auto held = std::make_shared<std::optional<StopSender>>(std::move(sender));
  auto keys = std::make_unique<fakes::ScriptedKeys>(std::move(steps), run.reads, [held] { held->reset(); });
  // Called directly and not on a thread of its own: it returns once the loop has ended, so the
  // record and the log can be read below without a lock.
  voice_keys_thread(std::move(receiver), std::make_unique<fakes::FakeChannel>(1, log), own,
                    voice_key_code(key), std::move(keys));
  run.cycles = run.reads->cycles.size();
  run.sent = log->json;
  return run;
}

struct FlagCase {
  const char* name;
  const char* key;
  // One element per cycle: the window in front and the keys that are down.
  std::vector<KeyStep> steps;
  std::vector<std::string> sent;
};

class VoiceKeysFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(VoiceKeysFlags, SendsTheChangesInOrder) {
  const auto& c = GetParam();
  auto run = run_poller(c.key, c.steps);
  std::vector<std::string> words;
  for (const auto& json : run.sent) words.push_back(nlohmann::json::parse(json).get<std::string>());
  EXPECT_EQ(words, c.sent);
  // Fatal, because the loop below uses the cycle number as an index into c.steps.
  ASSERT_EQ(run.cycles, c.steps.size());

  // Every cycle: one foreground read, Ctrl read first, at most four key reads, and no other key
  // than Ctrl when nothing but Ctrl could matter.
  const uint32_t code = voice_key_code(c.key);
  for (std::size_t i = 0; i < run.cycles; ++i) {
    const auto& cycle = run.reads->cycles[i];
    const auto& step = c.steps[i];
    EXPECT_EQ(cycle.foreground_reads, 1) << "cycle " << i;
    ASSERT_FALSE(cycle.keys.empty()) << "cycle " << i;
    EXPECT_EQ(cycle.keys.front(), ctrl) << "cycle " << i;
    // Four are enough either way: Ctrl, Shift, M and D for the shortcuts, or Ctrl, the talk key
    // and the two Win keys.
    EXPECT_LE(cycle.keys.size(), 4u) << "cycle " << i;
    // The shortcuts need Ctrl, and the talk key needs another window in front and a code other
    // than 0. With Ctrl up and one of those two missing, the first read already settles the cycle.
    if (!step.down.contains(ctrl) && (step.foreground == own || code == 0)) {
      EXPECT_EQ(cycle.keys.size(), 1u) << "cycle " << i;
    }
  }
}

// Talking is a state and a shortcut is an event. In CtrlInterruptsPtt, A stays down throughout:
// alone it sends "talk", Ctrl joining it sends "release", and Ctrl let go sends "talk" again. A
// shortcut is reported once per press, and one pressed with the main window in front is used up
// there: held while another window comes forward it stays silent, and only a new press gives
// "mic". When one cycle changes both, "release" goes out before "mic".
const FlagCase flag_cases[] = {
    {"PttHeldAtStart", "KeyA", {{other, {A}}, {other, {A}}, {other, {}}}, {"talk", "release"}},
    {"PttHeldAtStartInFront", "KeyA", {{own, {A}}, {other, {A}}}, {"talk"}},
    {"PttHeldAtStartWithCtrl", "KeyA", {{other, {A, ctrl}}, {other, {A}}}, {"talk"}},
    {"PttHeldAtStartWithWin", "KeyA", {{other, {A, lwin}}, {other, {A}}}, {"talk"}},
    {"MainWindowComesToFront", "KeyA", {{other, {A}}, {own, {A}}, {other, {A}}}, {"talk", "release", "talk"}},
    {"CtrlInterruptsPtt", "KeyA", {{other, {A}}, {other, {A, ctrl}}, {other, {A}}}, {"talk", "release", "talk"}},
    {"LeftWinKeyInterruptsPtt", "KeyA", {{other, {A}}, {other, {A, lwin}}}, {"talk", "release"}},
    {"RightWinKeyInterruptsPtt", "KeyA", {{other, {A}}, {other, {A, rwin}}}, {"talk", "release"}},
    {"MicAndDeafSameCycle", "KeyA", {{other, {ctrl, shift, M, D}}, {other, {}}}, {"mic", "deaf"}},
    {"ShortcutRepeated", "", {{other, {ctrl, shift, D}}, {other, {ctrl, shift}}, {other, {ctrl, shift, D}}},
     {"deaf", "deaf"}},
    {"ShortcutInFrontNeverReported", "KeyA", {{own, {ctrl, shift, M}}, {other, {ctrl, shift, M}}, {other, {}}}, {}},
    {"ShortcutInFrontThenAgainAway", "KeyA", {{own, {ctrl, shift, M}}, {other, {}}, {other, {ctrl, shift, M}}},
     {"mic"}},
    {"CtrlMWithoutShift", "KeyA", {{other, {ctrl, M}}, {other, {}}}, {}},
    {"ShiftMWithoutCtrl", "KeyA", {{other, {shift, M}}, {other, {}}}, {}},
    {"PttKeyMWithShift", "KeyM", {{other, {shift, M}}, {other, {}}}, {"talk", "release"}},
    {"PttKeyMWithCtrlShift", "KeyM", {{other, {ctrl, shift, M}}, {other, {}}}, {"mic"}},
    {"PttThenShortcutSameCycle", "KeyM", {{other, {M}}, {other, {ctrl, shift, M}}}, {"talk", "release", "mic"}},
    {"ReleaseSentInFront", "KeyA", {{other, {A}}, {own, {}}}, {"talk", "release"}},
    {"NoKeyStillReportsShortcuts", "Enter", {{other, {A}}, {other, {ctrl, shift, M}}}, {"mic"}},
    {"LowerCaseKeyIsNoKey", "Keya", {{other, {A, 'a'}}, {other, {ctrl, shift, D}}}, {"deaf"}},
    {"EmptyKeyIsNoKey", "", {{other, {A}}, {other, {}}}, {}},
    {"ShiftLeftAsPtt", "ShiftLeft", {{other, {vk::left_shift, shift}}, {other, {}}}, {"talk", "release"}},
};

// The case's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, VoiceKeysFlags, testing::ValuesIn(flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceKeysThread, FailedSendEndsAtOnce) {
  // The first send fails: neither "mic" nor "deaf" of that cycle goes out, and no cycle follows.
  auto run = run_poller("KeyA", {{other, {A}}, {other, {ctrl, shift, M, D}}, {other, {}}}, 1);
  // The one accepted send is "talk" in cycle 1. In cycle 2 A is up, so "release" is due and fails,
  // and the third step is not read.
  EXPECT_EQ(run.sent, (std::vector<std::string>{"\"talk\""}));
  EXPECT_EQ(run.cycles, 2u);

  run = run_poller("", {{other, {ctrl, shift, M, D}}, {other, {}}}, 0);
  EXPECT_TRUE(run.sent.empty());
  EXPECT_EQ(run.cycles, 1u);
}

TEST(VoiceKeysThread, EndsWhenTheSenderIsDropped) {
  auto [sender, receiver] = make_stop_channel();
  std::atomic<bool> done = false;
  // The poller has gone through its script and cycles on while its sender lives.
  std::promise<void> cycled;
  // Three default steps; the callback runs on the poller's thread when they are used up.
  auto keys = std::make_unique<fakes::ScriptedKeys>(std::vector<KeyStep>(3), std::make_shared<fakes::ScriptedKeys::Record>(),
                                                    [&] { cycled.set_value(); });
  // The receiver and the keys are moved into the lambda, and `mutable` lets it move them on into
  // the call.
  std::thread poller([&, r = std::move(receiver), k = std::move(keys)]() mutable {
    voice_keys_thread(std::move(r), std::make_unique<fakes::FakeChannel>(1, std::make_shared<fakes::FakeChannel::Log>()),
                      own, 'A', std::move(k));
    done = true;
  });
  cycled.get_future().wait();
  // The script has run out, but the loop must not take that for its end.
  EXPECT_FALSE(done);
  { auto dropped = std::move(sender); }
  // The inner scope has destroyed the sender without sending anything; the loop must end on that
  // alone.
  EXPECT_TRUE(fakes::eventually([&] { return done.load(); }, std::chrono::milliseconds(500)));
  poller.join();
}

// voice_keys itself, with live pollers on a fake keyboard.
class VoiceKeys : public testing::Test {
 protected:
  void SetUp() override {
    main = app.add_window("main");
    app.facilities_->input = std::make_unique<fakes::FakeInput>(keyboard);
    // The talk key is not reported while the main window is in front, so the tests start with
    // another one there.
    keyboard->set_foreground(other);
  }
  void TearDown() override {
    // The slot is global, so a poller left in it would run on into the next test. The wait for no
    // open reader shows that the poller has let go of the keyboard.
    voice_keys_slot.stop();
    EXPECT_TRUE(keyboard->wait_readers_open(0));
  }
  // `on_key` is the id of the channel to report on; none only stops the running poller.
  shell::Status call(std::optional<uint32_t> on_key, std::string_view key) {
    return voice_keys(app, shell::PageRef{"main", 1}, on_key, key);
  }
  std::vector<std::string> sent(uint32_t id) {
    auto log = app.channel_log(id);
    // The poller appends to the log from its own thread, so the copy is made under the log's
    // mutex.
    std::lock_guard lock(log->mutex);
    return log->json;
  }
  bool slot_filled() { return voice_keys_slot.filled(); }

  fakes::FakeApp app;
  std::shared_ptr<fakes::FakeWindow> main;
  std::shared_ptr<fakes::FakeKeyboard> keyboard = std::make_shared<fakes::FakeKeyboard>();
};

TEST_F(VoiceKeys, StartsAPollerOnThePagesChannel) {
  ASSERT_TRUE(call(7, "KeyA"));
  EXPECT_TRUE(slot_filled());
  // The reader is opened on the poller's thread, so it may not exist yet when the call returns.
  EXPECT_TRUE(keyboard->wait_readers_open(1));
  keyboard->press(A);
  EXPECT_TRUE(fakes::eventually([&] { return sent(7) == std::vector<std::string>{"\"talk\""}; }));
  keyboard->release(A);
  EXPECT_TRUE(fakes::eventually([&] { return sent(7).size() == 2; }));
  EXPECT_EQ(sent(7).back(), "\"release\"");
}

// An input whose readers take their time to open, as a display connection can.
class SlowInput : public fakes::FakeInput {
 public:
  using FakeInput::FakeInput;
  std::unique_ptr<platform::KeyReader> open() override {
    std::unique_lock lock(mutex_);
    opened_on_ = std::this_thread::get_id();
    opening_ = true;
    changed_.notify_all();
    // Bounded, so that a caller that opens on its own thread fails the test instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
    // Released first, so that mutex_ is not held while the base class's code runs.
    lock.unlock();
    return FakeInput::open();
  }
  // Waits until open() has been entered and gives the thread it runs on, or none after 5 s.
  std::optional<std::thread::id> wait_opening() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return opening_; })) return std::nullopt;
    return opened_on_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool opening_ = false, released_ = false;
  std::thread::id opened_on_;
};

TEST_F(VoiceKeys, OpensTheReaderOnThePollersThreadAndRepliesWithoutWaitingForIt) {
  auto input = std::make_unique<SlowInput>(keyboard);
  // The app takes ownership in the next step, and this pointer stays usable because the input is
  // not replaced again.
  auto* slow = input.get();
  app.facilities_->input = std::move(input);
  // open() blocks until release(), so a call that waited for the reader would not get to release()
  // before the 5 s bound ran out.
  ASSERT_TRUE(call(7, "KeyA"));
  const auto opened_on = slow->wait_opening();
  ASSERT_TRUE(opened_on);
  EXPECT_NE(*opened_on, std::this_thread::get_id());
  slow->release();
  ASSERT_TRUE(keyboard->wait_readers_open(1));
  keyboard->press(A);
  EXPECT_TRUE(fakes::eventually([&] { return sent(7) == std::vector<std::string>{"\"talk\""}; }));
}

TEST_F(VoiceKeys, ReplacesTheRunningPoller) {
  ASSERT_TRUE(call(7, "KeyA"));
  ASSERT_TRUE(keyboard->wait_readers_open(1));
  ASSERT_TRUE(call(8, "KeyB"));
  // A single open reader could still be the first poller's. Once two have been made, one open
  // reader means that the first has closed.
  EXPECT_TRUE(fakes::eventually([&] {
    std::lock_guard lock(keyboard->mutex);
    return keyboard->readers_made == 2;
  }));
  EXPECT_TRUE(keyboard->wait_readers_open(1));
  keyboard->press(A);
  keyboard->press('B');
  EXPECT_TRUE(fakes::eventually([&] { return sent(8) == std::vector<std::string>{"\"talk\""}; }));
  // Gives a surviving first poller the time to see A; without it the empty log would prove
  // nothing.
  ASSERT_TRUE(keyboard->wait_more_polls(2));
  EXPECT_TRUE(sent(7).empty());
}

TEST_F(VoiceKeys, WithoutChannelOnlyStops) {
  ASSERT_TRUE(call(7, "KeyA"));
  ASSERT_TRUE(keyboard->wait_readers_open(1));
  EXPECT_TRUE(call(std::nullopt, "KeyA"));
  EXPECT_FALSE(slot_filled());
  EXPECT_TRUE(keyboard->wait_readers_open(0));
  EXPECT_EQ(keyboard->readers_made, 1);
}

TEST_F(VoiceKeys, WindowHandleFailureStopsAndStartsNothing) {
  ASSERT_TRUE(call(7, "KeyA"));
  ASSERT_TRUE(keyboard->wait_readers_open(1));
  // The running poller is stopped even though no new one can take its place.
  main->failures["native_handle"] = "window gone";
  auto result = call(8, "KeyA");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the underlying handle is not available");
  EXPECT_FALSE(slot_filled());
  EXPECT_TRUE(keyboard->wait_readers_open(0));
  EXPECT_EQ(keyboard->readers_made, 1);

  main->destroyed = true;  // no window at all
  result = call(8, "KeyA");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the underlying handle is not available");
}

TEST_F(VoiceKeys, ComparesTheForegroundWithItsOwnWindow) {
  // Set before the call, because the poller is given the window's handle when it starts.
  main->handle = 0x4242;
  ASSERT_TRUE(call(7, ""));
  keyboard->set_foreground(0x4242);
  keyboard->press(ctrl), keyboard->press(shift), keyboard->press(M);
  ASSERT_TRUE(keyboard->wait_more_polls(2));
  EXPECT_TRUE(sent(7).empty());
  keyboard->release(M);
  keyboard->set_foreground(other);
  // The poller must see M up, or the next press would look like the old one still held.
  ASSERT_TRUE(keyboard->wait_more_polls(2));
  keyboard->press(M);
  EXPECT_TRUE(fakes::eventually([&] { return sent(7) == std::vector<std::string>{"\"mic\""}; }));
}

TEST_F(VoiceKeys, FailedSendEndsThePollerButLeavesTheSlot) {
  ASSERT_TRUE(call(7, "KeyA"));
  ASSERT_TRUE(keyboard->wait_readers_open(1));
  app.channel_log(7)->fail = true;
  keyboard->press(A);
  EXPECT_TRUE(keyboard->wait_readers_open(0));
  // A filled slot therefore does not mean that a poller is still running.
  EXPECT_TRUE(slot_filled());
}

TEST_F(VoiceKeys, PageLoadStopsThePoller) {
  ASSERT_TRUE(call(7, "KeyA"));
  ASSERT_TRUE(keyboard->wait_readers_open(1));
  // Another page number in the same window, as after a page load.
  stop_page_services(app, shell::PageRef{"main", 2});
  EXPECT_FALSE(slot_filled());
  EXPECT_TRUE(keyboard->wait_readers_open(0));
}

TEST_F(VoiceKeys, CommandTableCallsItOnlyWithDecodedArguments) {
  auto reply = fakes::call_command(app, "voice_keys", nlohmann::json{{"onKey", "__CHANNEL__:7"}, {"key", "KeyA"}});
  ASSERT_TRUE(reply->replied);
  EXPECT_TRUE(reply->reply.ok);
  // A success without a value is answered with JSON null.
  EXPECT_EQ(reply->reply.json, "null");
  ASSERT_TRUE(keyboard->wait_readers_open(1));

  // Undecodable arguments: the running poller goes on.
  reply = fakes::call_command(app, "voice_keys", nlohmann::json{{"onKey", "__CHANNEL__:7"}});
  EXPECT_FALSE(reply->reply.ok);
  EXPECT_TRUE(slot_filled());

  // A null channel, unlike a missing argument, is valid: it decodes to none and stops the poller.
  reply = fakes::call_command(app, "voice_keys", nlohmann::json{{"onKey", nullptr}, {"key", "KeyA"}});
  EXPECT_TRUE(reply->reply.ok);
  EXPECT_TRUE(keyboard->wait_readers_open(0));

  main->failures["native_handle"] = "gone";
  reply = fakes::call_command(app, "voice_keys", nlohmann::json{{"onKey", "__CHANNEL__:7"}, {"key", "KeyA"}});
  EXPECT_FALSE(reply->reply.ok);
  EXPECT_EQ(reply->reply.json, "\"the underlying handle is not available\"");
}

}  // namespace
}  // namespace orvane
