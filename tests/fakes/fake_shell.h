#pragma once
// A fake shell: windows that record what was done to them, channels that record messages, a
// worker pool that runs tasks at once (or queues them).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "fakes/eventually.h"
#include "platform/facilities.h"
#include "shell/shell.h"

namespace orvane::fakes {

struct FakeWindow : shell::Window {
  explicit FakeWindow(std::string l) : label_(std::move(l)) {}
  const std::string& label() const override { return label_; }
  shell::Result<bool> is_visible() override;
  shell::Result<bool> is_minimized() override;
  shell::Status show() override;
  shell::Status hide() override;
  shell::Status unminimize() override;
  shell::Status minimize() override;
  shell::Status set_focus() override;
  shell::Status destroy() override;
  shell::Status set_position(int32_t x, int32_t y) override;
  shell::Status set_ignore_cursor_events(bool ignore) override;
  shell::Result<std::optional<shell::Monitor>> current_monitor() override;
  shell::Result<uint64_t> native_handle() override;
  shell::Status eval(const std::string& script) override;

  std::string label_;
  shell::WindowBuilder builder;
  bool visible = true, minimized = false, focused = false, destroyed = false, ignore_cursor = false;
  std::optional<std::pair<int32_t, int32_t>> position;
  std::optional<shell::Monitor> monitor = shell::Monitor{0, 0, 1920, 1040, 1.0};
  uint64_t handle = 0x1234;
  // Failures to inject, by operation name ("is_visible", "hide", "eval", ...).
  std::map<std::string, std::string> failures;
  std::vector<std::string> calls;    // operation names in order
  std::vector<std::string> scripts;  // evaluated scripts
  std::mutex mutex;

 private:
  shell::Status op(const char* name);
};

// A page channel that records what it delivers, fails on demand, and tells waiters of each send
// and of its end.
struct FakeChannel : shell::PageChannel {
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;               // after every send, and when the channel ends
    std::vector<std::string> json;                 // JSON messages
    std::vector<std::vector<uint8_t>> bytes;       // raw messages
    std::vector<std::string> all;                  // JSON text, or "bytes:<n>"
    std::vector<std::string> attempts;             // every send as in `all`, failed ones too
    bool fail = false;                             // sends fail from now on
    std::size_t accept = SIZE_MAX;                 // sends that succeed; later ones fail
    bool dropped = false;                          // the channel was destroyed
    std::optional<shell::PageRef> page;            // the page it was opened for by the app

    // Waits until `ready(log)` holds, asked under the lock.
    template <class Ready>
    bool wait(Ready ready, std::chrono::milliseconds limit = patience) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, limit, [&] { return ready(*this); });
    }
    bool wait_count(std::size_t n) {
      return wait([n](const Log& l) { return l.all.size() >= n; });
    }
    bool wait_dropped() {
      return wait([](const Log& l) { return l.dropped; });
    }
    bool is_dropped() {
      std::lock_guard lock(mutex);
      return dropped;
    }
    std::vector<std::string> sent_json() {
      std::lock_guard lock(mutex);
      return json;
    }
  };
  FakeChannel(uint32_t i, std::shared_ptr<Log> l) : id_(i), log(std::move(l)) {}
  ~FakeChannel() override;
  uint32_t id() const override { return id_; }
  bool send_json(std::string_view json_text) override;
  bool send_bytes(std::span<const uint8_t> bytes) override;
  uint32_t id_;
  std::shared_ptr<Log> log;
};

struct FakeApp : shell::App {
  FakeApp();
  const shell::Context& context() const override { return ctx; }
  platform::Facilities& facilities() override { return *facilities_; }
  std::shared_ptr<shell::Window> get_window(const std::string& label) override;
  shell::Result<std::shared_ptr<shell::Window>> build_window(shell::WindowBuilder builder) override;
  shell::Status create_menu_item(const shell::MenuItem& item) override;
  shell::Status create_tray(shell::TraySettings settings) override;
  bool tray_reachable() override { return tray_shown; }
  shell::Result<std::filesystem::path> app_config_dir() override;
  void exit(int code) override;
  void spawn(std::function<void()> task) override;
  std::unique_ptr<shell::PageChannel> channel(const shell::PageRef& page, uint32_t id) override;

  // The log of channel `id` of a page (created on first use).
  std::shared_ptr<FakeChannel::Log> channel_log(uint32_t id);
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  // Runs queued pool tasks (when run_tasks_inline is false).
  void run_tasks();

  shell::Context ctx;
  std::unique_ptr<platform::Facilities> facilities_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<shell::MenuItem> menu_items;
  std::optional<shell::TraySettings> tray;
  bool tray_shown = true;  // a tray host shows the icon
  std::optional<std::filesystem::path> config_dir;  // none: "unknown path"
  std::vector<int> exits;
  std::map<std::string, std::string> failures;  // "build_window", "menu_item:<id>", "tray"
  bool run_tasks_inline = true;
  std::deque<std::function<void()>> tasks;
  std::map<uint32_t, std::shared_ptr<FakeChannel::Log>> channels;
  std::vector<std::string> log;  // ordered record of app-level actions
  std::mutex mutex;
};

// A request for the command table, with its reply captured.
struct CapturedReply {
  bool replied = false;
  int count = 0;
  shell::Reply reply;
};
shell::CommandRequest make_request(FakeApp& app, std::string name, shell::Payload payload,
                                   std::shared_ptr<CapturedReply> out, std::string label = "main");
// Runs a request through the command table (one of its commands: a failed expectation otherwise).
std::shared_ptr<CapturedReply> call_command(FakeApp& app, std::string name, shell::Payload payload,
                                            std::string label = "main");

// The text of an error reply; for no reply or one that is no error, a failed expectation and "".
std::string error_of(const std::optional<shell::Reply>& reply);
std::string error_of(const CapturedReply& captured);
std::string error_of(const std::shared_ptr<CapturedReply>& captured);

}  // namespace orvane::fakes
