// The libnotify notifier against a notification server of our own on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "platform/notify.h"

extern char** environ;

namespace orvane::platform {
namespace {

constexpr const char* server_xml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

struct Shown {
  std::string app_name, summary, body;
  std::vector<std::string> actions;
  std::string desktop_entry;
  std::optional<bool> suppress_sound;
};

// Runs on a thread and a main context of its own: libnotify's calls are synchronous.
class NotificationServer {
 public:
  explicit NotificationServer(std::string address) : address_(std::move(address)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return owned_ || failed_; });
  }
  ~NotificationServer() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    markup_ = false;
    shown_.clear();
  }
  void set_markup(bool on) {
    std::lock_guard lock(mutex_);
    markup_ = on;
  }
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, args, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(server_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    if (connection_ && info)
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
    guint owner = 0;
    if (connection_) {
      owner = g_bus_own_name_on_connection(
          connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationServer*>(self)->set_owned(true); },
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationServer*>(self)->set_failed(); },
          this, nullptr);
    } else {
      set_failed();
    }
    g_main_loop_run(loop_);
    if (owner) g_bus_unown_name(owner);
    if (info) g_dbus_node_info_unref(info);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (error) g_error_free(error);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  void set_owned(bool) {
    std::lock_guard lock(mutex_);
    owned_ = true;
    changed_.notify_all();
  }
  void set_failed() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    changed_.notify_all();
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<NotificationServer*>(user);
    std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "actions");
      g_variant_builder_add(&caps, "s", "body");
      {
        std::lock_guard lock(self->mutex_);
        if (self->markup_) g_variant_builder_add(&caps, "s", "body-markup");
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Shown shown{app, summary, body, {}, {}, {}};
      const gchar* action;
      while (g_variant_iter_next(actions, "&s", &action)) shown.actions.emplace_back(action);
      g_variant_iter_free(actions);
      const gchar* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktop_entry = entry;
      gboolean suppress = FALSE;
      if (g_variant_lookup(hints, "suppress-sound", "b", &suppress)) shown.suppress_sound = suppress;
      g_variant_unref(hints);
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(shown);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 7u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "orvane", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false, failed_ = false, markup_ = false;
  std::vector<Shown> shown_;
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

  server->emit("ActionInvoked", g_variant_new("(us)", 7u, "default"));
  EXPECT_TRUE(iterate_until([&] { return clicks == 1; }));
  EXPECT_EQ(arguments, std::nullopt);
  server->emit("NotificationClosed", g_variant_new("(uu)", 7u, 2u));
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
