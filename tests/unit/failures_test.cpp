// Failures that end only the work they happen in: a command body that throws answers its own
// call, a worker thread that cannot be started leaves its slot empty for the next call, and error
// texts that are not UTF-8 still make a reply.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "desktop/voice_keys.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_capture.h"
#include "fakes/fake_input.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_threads.h"
#include "fakes/fake_shell.h"
#include "games/game_watch.h"
#include "loopback/capture.h"
#include "main/commands.h"
#include "metrics/metrics.h"

namespace orvane {
namespace {

using fakes::CapturedReply;
using fakes::call_command;
using fakes::error_of;
using fakes::FakeApp;
using nlohmann::json;

// A system message in a legacy code page: its ISO-8859-1 "ä" is not UTF-8.
const std::string latin1_text = "Zugriff \xE4 verweigert";
const std::string replaced_text = "Zugriff \uFFFD verweigert";

TEST(ErrorReply, TextThatIsNotUtf8IsReplaced) {
  EXPECT_EQ(json::parse(shell::Reply::error(latin1_text).json).get<std::string>(), replaced_text);
  EXPECT_EQ(shell::Reply::error("\xC3").json, "\"\uFFFD\"") << "a sequence cut short";
  EXPECT_EQ(shell::Reply::error("ok \xC3\xA4").json, "\"ok \xC3\xA4\"") << "valid text is unchanged";
}

struct ThrowingAudio : fakes::FakeAudio {
  std::unique_ptr<platform::AudioThread> start_thread() override { throw std::runtime_error(latin1_text); }
};
struct ThrowingInput : platform::Input {
  std::unique_ptr<platform::KeyReader> open() override { throw std::runtime_error(latin1_text); }
};

// A worker has ended once it has let go of what only it holds besides the test.
template <class T>
bool released(WorkerSlot& slot, const std::shared_ptr<T>& held, long others) {
  return slot.wait_until_idle(std::chrono::seconds(5)) && held.use_count() == others + 1;
}

// sound_apps answers its own call with the text. voice_keys opens its reader on the poller's
// thread, so a reader that fails there ends that poller alone: the call was already answered.
TEST(CommandFailure, AnswersItsOwnCall) {
  FakeApp app;
  app.facilities_->audio = std::make_unique<ThrowingAudio>();
  app.facilities_->processes = std::make_unique<fakes::FakeProcesses>();
  app.facilities_->input = std::make_unique<ThrowingInput>();
  app.add_window("main");
  EXPECT_EQ(error_of(call_command(app, "sound_apps", json::object())), replaced_text);
  auto keys = call_command(app, "voice_keys", json{{"onKey", "__CHANNEL__:1"}, {"key", "KeyV"}});
  EXPECT_EQ(keys->count, 1);
  EXPECT_TRUE(keys->reply.ok);
  EXPECT_TRUE(released(voice_keys_slot, app.channel_log(1), 1)) << "the poller ends before the fakes go";
  voice_keys_slot.stop();
}

TEST(ThreadStart, FailureAnswersAndLeavesTheSlotEmpty) {
  FakeApp app;
  auto keyboard = std::make_shared<fakes::FakeKeyboard>();
  app.facilities_->input = std::make_unique<fakes::FakeInput>(keyboard);
  app.facilities_->audio = std::make_unique<fakes::FakeAudio>();
  app.facilities_->processes = std::make_unique<fakes::FakeProcesses>();
  app.facilities_->capture = std::make_unique<fakes::FakeCapture>();
  app.add_window("main");
  struct Case {
    const char* command;
    json args;
    WorkerSlot& slot;
    uint32_t channel;
  } cases[] = {
      {"game_watch", {{"onGame", "__CHANNEL__:1"}}, game_watch_slot, 1},
      {"voice_keys", {{"onKey", "__CHANNEL__:2"}, {"key", "KeyV"}}, voice_keys_slot, 2},
      {"app_audio", {{"pid", 7}, {"name", "game.exe"}, {"onAudio", "__CHANNEL__:3"}}, capture_slot, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command);
    app.facilities_->threads = fakes::failing_thread_starts(1);
    EXPECT_FALSE(error_of(call_command(app, c.command, c.args)).empty());
    EXPECT_FALSE(c.slot.filled());
    auto again = call_command(app, c.command, c.args);
    EXPECT_TRUE(again->replied && again->reply.ok) << again->reply.json;
    EXPECT_TRUE(c.slot.filled()) << "a later call starts the worker";
    c.slot.stop();
    EXPECT_TRUE(released(c.slot, app.channel_log(c.channel), 1)) << "the worker ends before the fakes go";
  }

  // The sampler, started by the overlay.
  auto overlay = app.add_window("speakers");
  app.facilities_->threads = fakes::failing_thread_starts(1);
  EXPECT_FALSE(start_metrics(app, overlay));
  EXPECT_FALSE(metrics_slot.filled());
  EXPECT_TRUE(start_metrics(app, overlay));
  EXPECT_TRUE(metrics_slot.filled());
  stop_metrics();
  EXPECT_TRUE(released(metrics_slot, overlay, 1));
}

}  // namespace
}  // namespace orvane
