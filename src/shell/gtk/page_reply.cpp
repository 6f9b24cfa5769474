/*
 * Turns the first reply to a page's call into message text on the sender's thread and hands it to
 * WebKit on the event thread.
 */
#include "shell/gtk/page_reply.h"

#include "shell/gtk/bridge.h"

namespace orvane::shell::gtk {

PageReply::PageReply(std::shared_ptr<EventThread> loop, WebKitScriptMessageReply* reply, JSCContext* js_context)
    : loop_(std::move(loop)),
      reply_(webkit_script_message_reply_ref(reply)),
      js_context_(JSC_CONTEXT(g_object_ref(js_context))) {}

PageReply::~PageReply() {
  // WebKit answers an unanswered call with undefined when the reply object goes.
  auto release = [reply = reply_, js_context = js_context_] {
    // The lambda holds copies of the pointers, as it may run after this object is gone.
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  };
  if (loop_->is_current())
    release();
  else
    loop_->post(release);
}

void PageReply::send(Reply reply) {
  // exchange() returns the old value: the first sender gets false and goes on, a later one gets
  // true and stops.
  if (sent_.exchange(true)) return;
  auto text = reply_message(reply);
  if (!text) text = reply_message(Reply::error("the command replied with malformed JSON"));
  if (loop_->is_current()) {
    deliver(*text);
  } else {
    // The captured reference keeps this object alive until the delivery.
    loop_->post([self = shared_from_this(), text = std::move(*text)] { self->deliver(text); });
  }
}

void PageReply::deliver(const std::string& text) {
  JSCValue* value = jsc_value_new_string(js_context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

}  // namespace orvane::shell::gtk
