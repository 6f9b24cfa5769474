#pragma once
#include <memory>

namespace orvane::platform {

struct Capture {
  virtual ~Capture() = default;
};

std::unique_ptr<Capture> make_capture();

}  // namespace orvane::platform
