#pragma once
// A channel of one page document. Sends fail once that document is replaced or its window is gone.
#include <memory>

#include "shell/gtk/web_window.h"

namespace orvane::shell::gtk {

class WebPageChannel final : public PageChannel {
 public:
  WebPageChannel(std::weak_ptr<WebWindow> window, uint64_t document, uint32_t id)
      : window_(std::move(window)), document_(document), id_(id) {}

  uint32_t id() const override { return id_; }
  bool send_json(std::string_view json_text) override {
    auto window = window_.lock();
    return window && window->send_channel_json(document_, id_, json_text);
  }
  bool send_bytes(std::span<const uint8_t> bytes) override {
    auto window = window_.lock();
    return window && window->send_channel_bytes(document_, id_, bytes, sends_);
  }

 private:
  std::weak_ptr<WebWindow> window_;
  uint64_t document_;
  uint32_t id_;
  QueuedSends sends_;
};

}  // namespace orvane::shell::gtk
