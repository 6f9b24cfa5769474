/*
 * Stands in for the app, its windows and its page channels, and keeps what was asked of each.
 * Window operations pass through op(), which records the name and decides the outcome, and the
 * window's state changes just on success. FakeApp finds windows by label and keeps one message log
 * per channel id, shared with the channel objects so that it outlives them. For commands,
 * make_request() ties a request to a captured reply, call_command() dispatches it and error_of()
 * reads the error text.
 */
#include "fakes/fake_shell.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/build_context.h"
#include "main/commands.h"

namespace orvane::fakes {

// The call is recorded before the outcome is decided, so failed operations show up in calls as
// well. A destroyed window fails ahead of any injected failure. The lock is taken here, so callers
// must not hold it.
shell::Status FakeWindow::op(const char* name) {
  std::lock_guard lock(mutex);
  calls.emplace_back(name);
  if (destroyed) return std::unexpected("window destroyed");
  if (auto it = failures.find(name); it != failures.end()) return std::unexpected(it->second);
  return {};
}

shell::Result<bool> FakeWindow::is_visible() {
  if (auto s = op("is_visible"); !s) return std::unexpected(s.error());
  return visible;
}
shell::Result<bool> FakeWindow::is_minimized() {
  if (auto s = op("is_minimized"); !s) return std::unexpected(s.error());
  return minimized;
}
shell::Status FakeWindow::show() {
  auto s = op("show");
  if (s) visible = true;
  return s;
}
shell::Status FakeWindow::hide() {
  auto s = op("hide");
  if (s) visible = false;
  return s;
}
shell::Status FakeWindow::unminimize() {
  auto s = op("unminimize");
  if (s) minimized = false;
  return s;
}
shell::Status FakeWindow::minimize() {
  auto s = op("minimize");
  if (s) minimized = true;
  return s;
}
shell::Status FakeWindow::set_focus() {
  auto s = op("set_focus");
  if (s) focused = true;
  return s;
}
shell::Status FakeWindow::destroy() {
  auto s = op("destroy");
  // From here on op() refuses each operation, a second destroy() included.
  if (s) destroyed = true;
  return s;
}
shell::Status FakeWindow::set_position(int32_t x, int32_t y) {
  auto s = op("set_position");
  if (s) position = std::pair{x, y};
  return s;
}
shell::Status FakeWindow::set_ignore_cursor_events(bool ignore) {
  auto s = op("set_ignore_cursor_events");
  if (s) ignore_cursor = ignore;
  return s;
}
shell::Result<std::optional<shell::Monitor>> FakeWindow::current_monitor() {
  if (auto s = op("current_monitor"); !s) return std::unexpected(s.error());
  return monitor;
}
shell::Result<uint64_t> FakeWindow::native_handle() {
  if (auto s = op("native_handle"); !s) return std::unexpected(s.error());
  return handle;
}
shell::Status FakeWindow::eval(const std::string& script) {
  auto s = op("eval");
  // op() has let go of the mutex by now; it is not recursive, so it could not be held across that
  // call.
  std::lock_guard lock(mutex);
  if (s) scripts.push_back(script);
  return s;
}

FakeChannel::~FakeChannel() {
  {
    std::lock_guard lock(log->mutex);
    // The log is shared, so a test can still read it after the channel is gone.
    log->dropped = true;
  }
  log->changed.notify_all();
}

bool FakeChannel::send_json(std::string_view json_text) {
  {
    std::lock_guard lock(log->mutex);
    log->attempts.emplace_back(json_text);
    // The limit counts successful sends of both kinds: with accept = 2 the third send fails,
    // leaving three attempts and two entries in all. A failed send returns without waking waiters.
    if (log->fail || log->all.size() >= log->accept) return false;
    log->json.emplace_back(json_text);
    log->all.emplace_back(json_text);
  }
  log->changed.notify_all();
  return true;
}
bool FakeChannel::send_bytes(std::span<const uint8_t> bytes) {
  {
    std::lock_guard lock(log->mutex);
    log->attempts.push_back("bytes:" + std::to_string(bytes.size()));
    if (log->fail || log->all.size() >= log->accept) return false;
    log->bytes.emplace_back(bytes.begin(), bytes.end());
    // Reuses the text just added to attempts, so both lists show the same "bytes:<n>" form.
    log->all.push_back(log->attempts.back());
  }
  log->changed.notify_all();
  return true;
}

FakeApp::FakeApp() : facilities_(std::make_unique<platform::Facilities>()) {
  auto built = build_context(embedded_assets());
  if (built) ctx = std::move(*built);
  // The context must list at least one window, or at() throws.
  ctx.windows.at(0).create = false;
}

std::shared_ptr<shell::Window> FakeApp::get_window(const std::string& label) {
  std::lock_guard lock(mutex);
  auto it = windows.find(label);
  // A destroyed window stays in the map for tests to inspect, but is no longer found by its label.
  if (it == windows.end() || it->second->destroyed) return nullptr;
  return it->second;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  std::lock_guard lock(mutex);
  auto w = std::make_shared<FakeWindow>(label);
  // Replaces a window already held under this label, without the check that build_window() makes.
  windows[label] = w;
  return w;
}

shell::Result<std::shared_ptr<shell::Window>> FakeApp::build_window(shell::WindowBuilder builder) {
  std::lock_guard lock(mutex);
  // Recorded before the failure checks, so a refused attempt appears in the log too.
  log.push_back("build_window:" + builder.config.label);
  if (auto it = failures.find("build_window"); it != failures.end()) return std::unexpected(it->second);
  // The label of a destroyed window may be used again; the new window then takes its place in the
  // map.
  if (auto it = windows.find(builder.config.label); it != windows.end() && !it->second->destroyed)
    return std::unexpected("a window with label `" + builder.config.label + "` already exists");
  auto w = std::make_shared<FakeWindow>(builder.config.label);
  w->visible = builder.config.visible;
  // Moved last, since the label and visibility are read from the builder above.
  w->builder = std::move(builder);
  windows[w->label_] = w;
  return w;
}

shell::Status FakeApp::create_menu_item(const shell::MenuItem& item) {
  std::lock_guard lock(mutex);
  log.push_back("menu_item:" + item.id);
  if (auto it = failures.find("menu_item:" + item.id); it != failures.end()) return std::unexpected(it->second);
  menu_items.push_back(item);
  return {};
}

shell::Status FakeApp::create_tray(shell::TraySettings settings) {
  std::lock_guard lock(mutex);
  log.push_back("tray");
  if (auto it = failures.find("tray"); it != failures.end()) return std::unexpected(it->second);
  tray = std::move(settings);
  return {};
}

shell::Result<std::filesystem::path> FakeApp::app_config_dir() {
  if (!config_dir) return std::unexpected("unknown path");
  return *config_dir;
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex);
  exits.push_back(code);
  log.push_back("exit:" + std::to_string(code));
}

void FakeApp::spawn(std::function<void()> task) {
  if (run_tasks_inline) {
    // Runs on the caller's thread before spawn() returns, and without the lock, so the task may
    // call back into the app.
    task();
    return;
  }
  std::lock_guard lock(mutex);
  tasks.push_back(std::move(task));
}

// Takes one task at a time and runs it unlocked, so a task can queue more; those run in this same
// call, which ends once the queue is empty.
void FakeApp::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
  }
}

std::shared_ptr<FakeChannel::Log> FakeApp::channel_log(uint32_t id) {
  std::lock_guard lock(mutex);
  // The first caller creates the log, so a test can fetch it before or after the app opens the
  // channel. The id alone is the key: pages using the same id share a log.
  auto& l = channels[id];
  if (!l) l = std::make_shared<FakeChannel::Log>();
  return l;
}

std::unique_ptr<shell::PageChannel> FakeApp::channel(const shell::PageRef& page, uint32_t id) {
  auto log = channel_log(id);
  {
    std::lock_guard lock(log->mutex);
    // Opening the same id again overwrites the page but keeps the recorded messages.
    log->page = page;
  }
  return std::make_unique<FakeChannel>(id, std::move(log));
}

shell::CommandRequest make_request(FakeApp& app, std::string name, shell::Payload payload,
                                   std::shared_ptr<CapturedReply> out, std::string label) {
  shell::CommandRequest r;
  r.name = std::move(name);
  r.payload = std::move(payload);
  r.page = shell::PageRef{std::move(label), 1};
  // The request holds a plain pointer, so the app must outlive it.
  r.app = &app;
  // The callback shares ownership of the capture, so a late reply still has a place to go. The
  // count shows whether a command replied more than once.
  r.respond = [out](shell::Reply reply) {
    out->replied = true;
    out->count++;
    out->reply = std::move(reply);
  };
  return r;
}

std::shared_ptr<CapturedReply> call_command(FakeApp& app, std::string name, shell::Payload payload, std::string label) {
  auto out = std::make_shared<CapturedReply>();
  // The name is copied, not moved, because the failure message still prints it. The expectation
  // does not stop the test, so the capture is returned even when no command took the request.
  EXPECT_TRUE(dispatch_command(make_request(app, name, std::move(payload), out, std::move(label)))) << name;
  return out;
}

std::string error_of(const std::optional<shell::Reply>& reply) {
  EXPECT_TRUE(reply && !reply->ok) << (reply ? reply->json : "no reply");
  // The JSON of an error reply must be a plain string; other JSON makes get() throw.
  return reply && !reply->ok ? nlohmann::json::parse(reply->json).get<std::string>() : "";
}
std::string error_of(const CapturedReply& captured) {
  EXPECT_TRUE(captured.replied);
  // Without a reply the captured value is just a default one, so none is passed on and the failure
  // reads "no reply".
  return error_of(captured.replied ? std::optional(captured.reply) : std::nullopt);
}
std::string error_of(const std::shared_ptr<CapturedReply>& captured) { return error_of(*captured); }

}  // namespace orvane::fakes
