#pragma once
#include <memory>

namespace orvane::platform {

struct Input {
  virtual ~Input() = default;
};

std::unique_ptr<Input> make_input();

}  // namespace orvane::platform
