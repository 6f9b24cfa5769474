// The program as it runs (configuration, main window, command table), with one addition for the
// bench: a call whose arguments hold "flood": "__CHANNEL__:<id>" and "count": N also starts a
// thread that sends N binary messages of "size" bytes (default 19,200) on that channel as fast as
// the sends return. The call then goes on to the command table.
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "desktop/main_window.h"
#include "main/app.h"
#include "main/build_context.h"
#include "main/args.h"
#include "main/commands.h"
#include "platform/facilities.h"
#include "shell/gtk/gtk_backend.h"

namespace {

using namespace orvane;

void start_flood(shell::App& app, const shell::PageRef& page, uint32_t id, int count, std::size_t size) {
  std::shared_ptr<shell::PageChannel> channel = app.channel(page, id);
  std::thread([channel, count, size] {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < count; ++i)
      if (!channel->send_bytes(bytes)) break;
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  auto built = build_context(embedded_assets());
  if (!built) return 101;
  shell::Context context = std::move(*built);
  context.windows[0].create = false;

  shell::Hooks hooks;
  hooks.setup = setup_desktop;
  hooks.window_event = on_main_window_event;
  hooks.page_load = on_page_load;
  hooks.command = [](shell::CommandRequest&& request) {
    if (const auto* json = std::get_if<nlohmann::json>(&request.payload); json && json->is_object()) {
      auto flood = json->find("flood");
      if (flood != json->end() && flood->is_string())
        if (auto id = parse_channel_id(flood->get<std::string>()))
          start_flood(*request.app, request.page, *id, json->value("count", 100), json->value("size", 19200));
    }
    return dispatch_command(std::move(request));
  };

  shell::GtkBackend backend(argc, argv);
  auto runtime = backend.build(std::move(hooks), std::move(context), platform::make_facilities());
  if (!runtime) return 101;
  static std::unique_ptr<shell::Runtime> running;
  running = std::move(*runtime);
  int code = running->run(on_run_event);
  std::fflush(nullptr);
  std::_Exit(code);
}
