/*
 * Connects the commands a page sends to the functions that carry them out. dispatch_command finds
 * the handler by name; the handler decodes the arguments it needs, calls its function and replies
 * with the outcome. Some handlers work on the calling thread, while those that use run_async move
 * the request to the worker pool and reply from there. On both paths an argument that does not
 * decode or an exception is answered with an error text.
 */
#include "main/commands.h"

#include <memory>

#include "desktop/chat_window.h"
#include "desktop/desktop_commands.h"
#include "desktop/overlay.h"
#include "desktop/update/update_client.h"
#include "desktop/voice_keys.h"
#include "duck/duck.h"
#include "games/game_watch.h"
#include "loopback/capture.h"
#include "loopback/sound_apps.h"
#include "main/args.h"
#include "main/services.h"
#include "platform/facilities.h"
#include "support/decode.h"
#include "support/json_text.h"

namespace orvane {

namespace {

using shell::CommandRequest;
using shell::Reply;


// Answers a call with the error of an argument that did not decode; the glue then returns.
struct Refuse {
  // Held by reference so that the reply goes through the handler's own request, which must outlive
  // this object.
  CommandRequest& request;
  void operator()(const std::string& error) const { request.reply(Reply::error(error)); }
};

// A body that fails answers its own call with the error's text; the thread it ran on goes on.
template <class Body>
void answering_failures(CommandRequest& request, Body&& body) {
  // Standard exceptions supply the text through what(). Other thrown values have no common way to
  // describe themselves, so they get a fixed text.
  try {
    body();
  } catch (const std::exception& e) {
    request.reply(Reply::error(e.what()));
  } catch (...) {
    request.reply(Reply::error("unknown error"));
  }
}

// The whole request moves onto the worker pool; the task decodes and replies there.
template <class Task>
void run_async(CommandRequest&& request, Task task) {
  // The request sits behind a shared pointer so that the closure can be copied even where a
  // request can only be moved, and it lives until the last copy of the task is gone.
  auto owned = std::make_shared<CommandRequest>(std::move(request));
  // Read from owned, since request has been moved from by now.
  shell::App* app = owned->app;
  app->spawn([owned, task]() mutable { answering_failures(*owned, [&] { task(*owned); }); });
}

}  // namespace

void handle_game_watch(CommandRequest&& request) {
  ArgReader args(request.name, request.payload);
  DECODE(on_game, args.optional_channel("onGame"), Refuse{request});
  std::unique_ptr<shell::PageChannel> channel;
  // The channel is opened only when the page named one; otherwise game_watch receives a null
  // pointer.
  if (on_game) channel = request.app->channel(request.page, *on_game);
  auto result = game_watch(*request.app, std::move(channel));
  request.reply(result ? Reply::success() : Reply::error(result.error()));
}

void handle_game_duck(CommandRequest&& request) {
  ArgReader args(request.name, request.payload);
  DECODE(percent, args.u8("percent"), Refuse{request});
  auto& facilities = request.app->facilities();
  // The install stops ducking before the installer runs; nothing is lowered again meanwhile.
  auto installing = [] { return install_lock().held(); };
  // The check is passed as a callable, not as its present result, so the lock can be asked again
  // after this handler has returned.
  auto result = game_duck(*facilities.audio, *facilities.processes, percent, installing, {facilities.threads});
  request.reply(result ? Reply::success() : Reply::error(result.error()));
}

void handle_sound_apps(CommandRequest&& request) {
  // The lambda captures nothing and works on r, the request the task owns; the outer one is
  // already moved from.
  run_async(std::move(request), [](CommandRequest& r) {
    auto& facilities = r.app->facilities();
    r.reply(Reply::success(sound_apps(*facilities.audio, *facilities.processes)));
  });
}

void handle_app_audio(CommandRequest&& request) {
  ArgReader args(request.name, request.payload);
  // Arguments are decoded one at a time and the first failure is the reply: if both pid and name
  // are wrong, the page hears only about pid.
  DECODE(pid, args.u32("pid"), Refuse{request});
  DECODE(name, args.text("name"), Refuse{request});
  DECODE(on_audio, args.optional_channel("onAudio"), Refuse{request});
  auto result = app_audio(*request.app, request.page, pid, std::move(name), on_audio);
  request.reply(result ? Reply::success() : Reply::error(result.error()));
}

void handle_desktop(CommandRequest&& request) {
  // This command takes no arguments, so there is nothing to refuse, and the reply carries JSON
  // text.
  request.reply(Reply::success(json_text(to_json(desktop(*request.app)))));
}

void handle_desktop_option(CommandRequest&& request) {
  ArgReader args(request.name, request.payload);
  DECODE(option, args.text("option"), Refuse{request});
  DECODE(enabled, args.boolean("enabled"), Refuse{request});
  auto result = desktop_option(*request.app, option, enabled);
  request.reply(result ? Reply::success() : Reply::error(result.error()));
}

void handle_voice_keys(CommandRequest&& request) {
  ArgReader args(request.name, request.payload);
  DECODE(on_key, args.optional_channel("onKey"), Refuse{request});
  DECODE(key, args.text("key"), Refuse{request});
  // The channel id is handed on together with the page it belongs to, unlike in handle_game_watch,
  // which opens the channel itself.
  auto result = voice_keys(*request.app, request.page, on_key, key);
  request.reply(result ? Reply::success() : Reply::error(result.error()));
}

void handle_notify(CommandRequest&& request) {
  ArgReader args(request.name, request.payload);
  DECODE(body, args.text("body"), Refuse{request});
  auto result = notify(*request.app, body);
  request.reply(result ? Reply::success() : Reply::error(result.error()));
}

void handle_overlay(CommandRequest&& request) {
  run_async(std::move(request), [](CommandRequest& request) {
    // ArgReader keeps a reference to the payload, so it is made inside the task, where the payload
    // belongs to the request that the task keeps alive.
    ArgReader args(request.name, request.payload);
    DECODE(names, args.texts("names"), Refuse{request});
    DECODE(corner, args.text("corner"), Refuse{request});
    DECODE(alpha, args.u8("alpha"), Refuse{request});
    DECODE(metrics, args.optional_boolean("metrics"), Refuse{request});
    auto result = overlay(*request.app, names, corner, alpha, metrics);
    request.reply(result ? Reply::success() : Reply::error(result.error()));
  });
}

void handle_update_client(CommandRequest&& request) {
  run_async(std::move(request), [](CommandRequest& request) {
    ArgReader args(request.name, request.payload);
    DECODE(install, args.boolean("install"), Refuse{request});
    // No reply once the installer has started: the process is ending.
    const UpdateClient client{services().updater.get(), stop_ducking};
    // The client only borrows the updater. That works on a worker because the Services object
    // lasts as long as the process and is not owned by the request.
    if (auto reply = update_client(*request.app, client, install)) request.reply(std::move(*reply));
  });
}

void handle_chat_window(CommandRequest&& request) {
  run_async(std::move(request), [](CommandRequest& request) {
    ArgReader args(request.name, request.payload);
    DECODE(space, args.u32("space"), Refuse{request});
    DECODE(channel, args.u32("channel"), Refuse{request});
    DECODE(thread, args.u32("thread"), Refuse{request});
    // Three numbers of one type are passed here, so the compiler would not notice two of them
    // swapped.
    auto result = chat_window(*request.app, space, channel, thread);
    request.reply(result ? Reply::success() : Reply::error(result.error()));
  });
}

bool dispatch_command(CommandRequest&& request) {
  using Glue = void (*)(CommandRequest&&);
  // A new command needs an entry here, since names are compared with this table and nothing else.
  // The texts must match the page's spelling exactly, including case.
  static constexpr std::pair<std::string_view, Glue> table[] = {
      {"game_watch", handle_game_watch},       {"game_duck", handle_game_duck},
      {"sound_apps", handle_sound_apps},       {"app_audio", handle_app_audio},
      {"desktop", handle_desktop},             {"desktop_option", handle_desktop_option},
      {"voice_keys", handle_voice_keys},       {"notify", handle_notify},
      {"overlay", handle_overlay},             {"update_client", handle_update_client},
      {"chat_window", handle_chat_window},
  };
  for (const auto& [name, glue] : table) {
    // The handler receives an rvalue reference, which by itself moves nothing. One that works on
    // this thread leaves the request in place, so an exception it throws can still be answered
    // through it.
    if (request.name == name) {
      // A glue that hands the request to the pool leaves nothing here to answer.
      answering_failures(request, [&] { glue(std::move(request)); });
      return true;
    }
  }
  return false;
}

}  // namespace orvane
