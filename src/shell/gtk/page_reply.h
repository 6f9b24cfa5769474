#pragma once
// The one reply to a page's call. The command may answer from any thread; the reply is carried to
// the event thread, where the WebKit objects live.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "shell/gtk/event_thread.h"
#include "shell/shell.h"

namespace orvane::shell::gtk {

class PageReply : public std::enable_shared_from_this<PageReply> {
 public:
  // Event thread. Takes references on `reply` and on `js_context`.
  PageReply(std::shared_ptr<EventThread> loop, WebKitScriptMessageReply* reply, JSCContext* js_context);
  ~PageReply();
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // Any thread; only the first reply counts.
  void send(Reply reply);

 private:
  void deliver(const std::string& text);

  std::shared_ptr<EventThread> loop_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_context_;
  std::atomic<bool> sent_{false};
};

}  // namespace orvane::shell::gtk
