// update_client around a scripted updater: reply forms, the installer address, the install lock
// and the order of download, ducking stop and install.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "desktop/update/update_client.h"
#include "duck/duck.h"
#include "fakes/eventually.h"
#include "fakes/fake_audio.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_updater.h"
#include "main/commands.h"
#include "main/services.h"
#include "platform/facilities.h"

namespace orvane {
namespace {

using fakes::FakeApp;
using fakes::FakeUpdater;
using fakes::error_of;
using nlohmann::json;

// Joins a scripted updater, its client and an app. The install lock is shared by the whole
// process, so the destructor releases it: an installer that counts as started keeps it, and later
// tests would get "busy".
struct UpdateFixture : ::testing::Test {
  // Written to the updater's own call list, so the place of the ducking stop between download and
  // install can be checked.
  UpdateFixture() { client.stop_ducking = [this] { updater->record("stop_ducking"); }; }
  ~UpdateFixture() override { install_lock().release(); }

  // The offered version, 0.8.0, is newer than the 0.7.1 that the app reports.
  UpdateRecord record(std::string url) { return {"0.8.0", std::move(url), "sig", {}}; }

  // An update whose installer start blocks until `finish` is set and then fails with `error`;
  // `entered` is set once it is reached, with the lock taken and ducking stopped.
  struct BlockedInstall {
    std::promise<void> entered, finish;
  };
  // `blocked` is captured by reference and must outlive the install. It serves one install only,
  // since a promise can be set just once.
  void block_install(BlockedInstall& blocked, std::string error) {
    updater->script.check = record(installer());
    // A shared future can be copied along with the lambda that holds it, which a plain future
    // cannot.
    auto finished = blocked.finish.get_future().share();
    updater->script.install = [&blocked, finished, error]() -> std::expected<void, std::string> {
      blocked.entered.set_value();
      finished.wait();
      return std::unexpected(error);
    };
  }
  // The installer address that is accepted: the app's update origin followed by this file name.
  std::string installer() const { return app.ctx.update_origin + "/OrvaneVoice-Setup.exe"; }

  FakeApp app;
  // The order of these members counts: the plain pointer is taken from this owner, and the client
  // is then built from the pointer.
  std::unique_ptr<FakeUpdater> owned = std::make_unique<FakeUpdater>();
  FakeUpdater* updater = owned.get();
  // Holds the updater without owning it. The empty stop function is replaced in the fixture's
  // constructor.
  UpdateClient client{updater, {}};
};

// The endpoint and the key come from the app's context; a plain check is enough to have them
// handed over.
TEST_F(UpdateFixture, SettingsHandedToTheUpdater) {
  (void)update_client(app, client, false);
  ASSERT_EQ(updater->settings.size(), 1u);
  const auto& s = updater->settings[0];
  EXPECT_EQ(s.timeout, std::chrono::seconds(45));
  EXPECT_EQ(s.current_version, "0.7.1");
  EXPECT_EQ(s.config.endpoints, std::vector<std::string>{app.ctx.update_origin + "/latest.json"});
  EXPECT_EQ(s.config.pubkey, app.ctx.updater.pubkey);
  EXPECT_EQ(s.extra_ca_file, app.ctx.test_certificate);
}

// Each case lists the calls it may make, so the list also proves what was not done: a bad address
// ends before the download, and a failed download before ducking is stopped or the installer is
// started.
TEST_F(UpdateFixture, RepliesAndCallsByOutcome) {
  struct Case {
    const char* what;
    bool install;
    std::string make_error;
    std::expected<std::optional<std::string>, std::string> check;  // a download address, none, or an error
    std::expected<std::vector<uint8_t>, std::string> download;
    std::string install_error;
    bool ok;
    std::string value;  // JSON value on success, error text otherwise
    std::vector<std::string> calls;
  };
  // The address has to match as a whole; the same address with a query or a fragment added is
  // refused.
  const std::string good = installer();
  const std::vector<uint8_t> mz{'M', 'Z'};
  const Case cases[] = {
      {"make fails", true, "bad settings", std::nullopt, mz, "", false, "bad settings", {"make"}},
      {"check fails", false, "", std::unexpected("Could not fetch a valid release JSON from the remote"), mz, "", false,
       "Could not fetch a valid release JSON from the remote", {"make", "check"}},
      {"nothing newer", false, "", std::nullopt, mz, "", true, "null", {"make", "check"}},
      {"nothing newer, install", true, "", std::nullopt, mz, "", true, "null", {"make", "check"}},
      {"newer, no install", false, "", good, mz, "", true, "\"0.8.0\"", {"make", "check"}},
      {"other host", true, "", "https://evil.example/OrvaneVoice-Setup.exe", mz, "", false, "invalid update URL",
       {"make", "check"}},
      {"other path", true, "", app.ctx.update_origin + "/Other-Setup.exe", mz, "", false, "invalid update URL",
       {"make", "check"}},
      {"query added", true, "", good + "?x=1", mz, "", false, "invalid update URL", {"make", "check"}},
      {"fragment added", true, "", good + "#x", mz, "", false, "invalid update URL", {"make", "check"}},
      {"download fails", true, "", good, std::unexpected("The signature was created with a different key than the one provided"), "",
       false, "The signature was created with a different key than the one provided", {"make", "check", "download"}},
      {"install fails", true, "", good, mz, "invalid updater binary format", false, "invalid updater binary format",
       {"make", "check", "download", "stop_ducking", "install"}},
  };
  for (const auto& c : cases) {
    updater->calls.clear();
    updater->script.make_error = c.make_error;
    // Three outcomes in two layers: the outer test asks whether the check succeeded, the inner one
    // whether it found an update. A success without an address means that nothing newer exists.
    if (c.check && *c.check)
      updater->script.check = record(**c.check);
    else if (c.check)
      updater->script.check = std::nullopt;
    else
      updater->script.check = std::unexpected(c.check.error());
    updater->script.download = c.download;
    std::string install_error = c.install_error;
    // Fails in every case, with an empty text where the install is not meant to be reached; only
    // the last case gets this far.
    updater->script.install = [install_error]() -> std::expected<void, std::string> { return std::unexpected(install_error); };

    auto reply = update_client(app, client, c.install);
    // There is no reply only when an installer has started, which none of these cases does.
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->ok, c.ok) << c.what;
    // A success value is compared as raw JSON, so "0.8.0" keeps its quotes; an error is first
    // decoded from its JSON string.
    EXPECT_EQ(c.ok ? reply->json : json::parse(reply->json).get<std::string>(), c.value) << c.what;
    EXPECT_EQ(updater->calls, c.calls) << c.what;
  }
}

// Had the first failure kept the lock, the second call would answer "busy" instead of the
// installer's error.
TEST_F(UpdateFixture, FailedInstallReleasesTheLock) {
  updater->script.check = record(installer());
  updater->script.install = [] { return std::expected<void, std::string>(std::unexpected("the DDE transaction failed")); };
  EXPECT_EQ(error_of(update_client(app, client, true)), "the DDE transaction failed");
  EXPECT_EQ(error_of(update_client(app, client, true)), "the DDE transaction failed") << "a later install proceeds";
}

TEST_F(UpdateFixture, StartedInstallerGetsNoReplyAndKeepsTheLock) {
  updater->script.check = record(installer());
  // No install failure is scripted, so the installer counts as started: the caller gets no reply
  // and the lock stays taken.
  EXPECT_FALSE(update_client(app, client, true));
  updater->calls.clear();
  EXPECT_EQ(error_of(update_client(app, client, true)), "busy");
  // The lock is tried only after the download and before ducking is stopped, so a refused install
  // still downloads but leaves ducking alone.
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"make", "check", "download"}));
  // A check alone never takes the lock.
  auto reply = update_client(app, client, false);
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->json, "\"0.8.0\"");
}

// The second call is refused at once instead of waiting for the first.
TEST_F(UpdateFixture, SecondInstallWhileTheFirstRunsIsBusy) {
  BlockedInstall blocked;
  block_install(blocked, "ShellExecuteW failed with code 4");
  std::optional<shell::Reply> first;
  std::thread t([&] { first = update_client(app, client, true); });
  // From here the first install is known to hold the lock; without this wait either call could be
  // the one to get it.
  blocked.entered.get_future().wait();
  EXPECT_EQ(error_of(update_client(app, client, true)), "busy");
  blocked.finish.set_value();
  // `first` is written by the other thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(error_of(first), "ShellExecuteW failed with code 4");
}

// Levels that the page keeps sending while the installer starts lower nothing: the install has
// stopped ducking, and no new worker comes until the install has failed.
TEST_F(UpdateFixture, NoDuckingWhileAnInstallIsUnderWay) {
  using namespace std::chrono_literals;
  auto audio_owned = std::make_unique<fakes::FakeAudio>();
  // Taken before ownership moves to the app, so the test can go on watching the volumes.
  auto& audio = *audio_owned;
  app.facilities_->audio = std::move(audio_owned);
  auto processes = std::make_unique<fakes::FakeProcesses>();
  processes->set({.processes = {{100, u"cs2.exe"}}});
  app.facilities_->processes = std::move(processes);
  const auto game = audio.add(0, {.owner = 100, .volume = 0.8f});
  // A level is answered with success and null even while an install blocks ducking, so the page
  // sees no difference.
  auto duck_50 = [&] {
    auto out = fakes::call_command(app, "game_duck", json{{"percent", 50}});
    EXPECT_TRUE(out->replied && out->reply.ok && out->reply.json == "null");
  };
  auto no_worker = [] {
    // The page thread sets levels at the same time, so the worker may be looked at only under the
    // slot's mutex.
    std::lock_guard lock(duck_slot().mutex);
    return !duck_slot().worker;
  };

  BlockedInstall blocked;
  block_install(blocked, "the system is out of memory or resources");
  duck_50();
  // 50 percent of 0.8 is 0.4. Waiting for it makes sure that ducking is really active before the
  // install has to stop it.
  ASSERT_TRUE(audio.wait_volume(game, 0.4f));
  std::atomic<bool> paging = true;
  std::atomic<int> asked = 0;  // levels the page has set
  std::thread page([&] {
    while (paging) {
      duck_50();
      ++asked;
      std::this_thread::sleep_for(2ms);
    }
  });
  std::optional<shell::Reply> reply;
  // Uses the real stop function in place of the fixture's recording one, so the volume is in fact
  // restored.
  std::thread install([&] { reply = update_client(app, UpdateClient{updater, stop_ducking}, true); });
  blocked.entered.get_future().wait();
  // Counted once ducking has stopped; a new worker would need another audio start-up and raise the
  // number.
  const int starts = audio.starts();
  // After each further level the page sets, still no worker and the volume as it was.
  for (int i = 0; i < 20; ++i) {
    const int before = asked;
    // The counter rises only after a level has been answered, so each round looks at the state
    // after a further one.
    EXPECT_TRUE(fakes::eventually([&] { return asked > before; }));
    EXPECT_TRUE(no_worker());
    EXPECT_EQ(audio.volume(game), 0.8f);
  }
  EXPECT_EQ(audio.starts(), starts);
  blocked.finish.set_value();
  install.join();
  EXPECT_EQ(error_of(reply), "the system is out of memory or resources");
  EXPECT_TRUE(audio.wait_volume(game, 0.4f)) << "once the lock is free, levels count again";
  // The page has to end before the last stop, or its next level would start ducking again.
  paging = false;
  page.join();
  stop_ducking();
  EXPECT_EQ(audio.volume(game), 0.8f);
}

TEST_F(UpdateFixture, CommandGlue) {
  updater->script.check = record(installer());
  // The command finds its updater through the services. The plain pointer stays valid, as only the
  // owner changes.
  services().updater = std::move(owned);
  struct Reset {
    // Runs however the test ends, so the scripted updater does not stay behind in the shared
    // services.
    ~Reset() { services().updater.reset(); }
  } reset;
  struct Case {
    json args;
    // False for the started installer: the command then leaves its caller without any reply, and
    // there is no text to compare.
    bool replied;
    std::string reply;
  } cases[] = {
      {{{"install", false}}, true, "\"0.8.0\""},
      {{{"install", "yes"}}, true,
       "\"invalid args `install` for command `update_client`: invalid type: string \\\"yes\\\", expected a boolean\""},
      {{{"install", true}}, false, ""},
  };
  for (const auto& c : cases) {
    auto out = fakes::call_command(app, "update_client", c.args);
    EXPECT_EQ(out->replied, c.replied) << c.args;
    if (c.replied) {
      EXPECT_EQ(out->reply.json, c.reply) << c.args;
    }
  }
}

}  // namespace
}  // namespace orvane
