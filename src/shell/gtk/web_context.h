#pragma once
// The one browser context all windows share: the asset scheme, and the test certificate when the
// build names one.
#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace orvane::shell::gtk {

class WebContext {
 public:
  // `context` must outlive the result.
  static Result<std::unique_ptr<WebContext>> create(const Context& context);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

 private:
  explicit WebContext(WebKitWebContext* context) : context_(context) {}
  WebKitWebContext* context_;
};

}  // namespace orvane::shell::gtk
