// The libnotify notifier against the end-to-end tests' notification server on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/eventually.h"
#include "platform/notify.h"

extern char** environ;

namespace orvane::platform {
namespace {

struct Shown {
  uint32_t id = 0;
  std::string app_name, summary, body;
  std::vector<std::string> actions;
  std::string desktop_entry;
  std::optional<bool> suppress_sound;
};

// The end-to-end tests' notification server, in a process of its own and driven by lines.
class NotificationServer {
 public:
  explicit NotificationServer(const std::string& address) {
    int to[2], from[2];
    if (pipe(to) != 0) return;
    if (pipe(from) != 0) {
      close(to[0]), close(to[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    posix_spawn_file_actions_addclose(&actions, to[1]);
    posix_spawn_file_actions_addclose(&actions, from[0]);
    const std::string script = ORVANE_TEST_DATA_DIR "/../e2e/desktop_env.py";
    // The end-to-end tests' Python, which has the GLib bindings.
    const char* argv[] = {ORVANE_PYTHON, script.c_str(), address.c_str(), nullptr};
    if (posix_spawn(&pid_, ORVANE_PYTHON, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(to[0]), close(from[1]);
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
    owned_ = pid_ && in_ && out_ && line() == "ready";
  }
  ~NotificationServer() {
    if (in_) fclose(in_);  // the server ends at the end of its input
    if (out_) fclose(out_);
    if (pid_) waitpid(pid_, nullptr, 0);
  }
  bool owned() const { return owned_; }
  void reset() { EXPECT_EQ(ask("reset"), "ok"); }
  void set_markup(bool on) { EXPECT_EQ(ask(on ? "markup on" : "markup off"), "ok"); }
  void click(uint32_t id) { EXPECT_EQ(ask("click " + std::to_string(id)), "ok"); }
  void closed(uint32_t id, uint32_t reason) {
    EXPECT_EQ(ask("closed " + std::to_string(id) + " " + std::to_string(reason)), "ok");
  }
  std::vector<Shown> shown() {
    std::vector<Shown> all;
    auto list = nlohmann::json::parse(ask("shown"), nullptr, false);
    if (!list.is_array()) return all;
    for (const auto& n : list) {
      Shown s{n["id"], n["app_name"], n["summary"], n["body"], n["actions"], {}, {}};
      const auto& hints = n["hints"];
      if (hints.contains("desktop-entry")) s.desktop_entry = hints["desktop-entry"];
      if (hints.contains("suppress-sound")) s.suppress_sound = hints["suppress-sound"].get<bool>();
      all.push_back(std::move(s));
    }
    return all;
  }

 private:
  std::string line() {
    std::string text;
    for (int c; out_ && (c = fgetc(out_)) != EOF && c != '\n';) text += char(c);
    return text;
  }
  std::string ask(const std::string& request) {
    if (!owned_) return "";
    fputs((request + "\n").c_str(), in_);
    fflush(in_);
    return line();
  }

  pid_t pid_ = 0;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  bool owned_ = false;
};

// A private session bus; the daemon's id, or 0.
pid_t start_bus() {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  std::string print = "--print-address=" + std::to_string(fds[1]);
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", print.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid = 0;
  close(fds[1]);
  std::string address;
  char c;
  while (pid && read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  close(fds[0]);
  if (address.empty()) return 0;
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return pid;
}

void stop_bus(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Runs the default main context, where libnotify receives the server's signals.
bool iterate_until(const std::function<bool()>& done) {
  return fakes::eventually(done, [] { g_main_context_iteration(nullptr, FALSE); });
}

// One bus and one server for the suite: GIO keeps its session connection for the process's life,
// and libnotify follows a change of server only through its main loop.
class Libnotify : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon = start_bus();
    ASSERT_NE(daemon, 0) << "dbus-daemon did not start";
    server = new NotificationServer(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(server->owned());
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    stop_bus(daemon);
  }
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->owned());  // a failure, not the skip a failed suite set-up shows as
    server->reset();
  }

  static inline pid_t daemon = 0;
  static inline NotificationServer* server = nullptr;
  std::unique_ptr<Notifier> notifier = make_notifier();
};

TEST_F(Libnotify, ShowsSilentlyUnderTheApplicationAndRunsTheClick) {
  int clicks = 0;
  std::optional<std::string> arguments = "unset";
  auto shown = notifier->show({"com.brellix.voice", "Orvane Voice", "Аня: <b>hi</b> & bye",
                               [&](const std::optional<std::string>& a) {
                                 ++clicks;
                                 arguments = a;
                               }});
  ASSERT_TRUE(shown) << shown.error();
  auto all = server->shown();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].app_name, "com.brellix.voice");
  EXPECT_EQ(all[0].summary, "Orvane Voice");
  EXPECT_EQ(all[0].body, "Аня: <b>hi</b> & bye");  // the server shows no markup: unchanged
  EXPECT_EQ(all[0].desktop_entry, "com.brellix.voice");
  EXPECT_EQ(all[0].suppress_sound, true);
  ASSERT_GE(all[0].actions.size(), 2u);
  EXPECT_EQ(all[0].actions[0], "default");

  server->click(all[0].id);
  EXPECT_TRUE(iterate_until([&] { return clicks == 1; }));
  EXPECT_EQ(arguments, std::nullopt);
  server->closed(all[0].id, 2);
  iterate_until([] { return true; });
  EXPECT_EQ(clicks, 1);
}

TEST_F(Libnotify, EscapesTheBodyForAServerThatReadsMarkup) {
  server->set_markup(true);
  auto result = notifier->show({"com.brellix.voice", "Orvane Voice", "<b>hi</b> & \"bye\"", nullptr});
  ASSERT_TRUE(result) << result.error();
  auto all = server->shown();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].body, "&lt;b&gt;hi&lt;/b&gt; &amp; &quot;bye&quot;");
}

// After the suite above in one process, its bus is gone; run alone, a bus without a server.
TEST(LibnotifyWithoutServer, TheErrorIsAnIoError) {
  pid_t daemon = start_bus();
  auto shown = make_notifier()->show({"com.brellix.voice", "Orvane Voice", "x", nullptr});
  stop_bus(daemon);
  ASSERT_FALSE(shown);
  EXPECT_TRUE(shown.error().starts_with("IO error: ")) << shown.error();
  EXPECT_GT(shown.error().size(), std::string("IO error: ").size());
}

}  // namespace
}  // namespace orvane::platform
