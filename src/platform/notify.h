#pragma once
#include <memory>

namespace orvane::platform {

struct Notifier {
  virtual ~Notifier() = default;
};

std::unique_ptr<Notifier> make_notifier();

}  // namespace orvane::platform
