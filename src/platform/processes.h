#pragma once
#include <memory>

namespace orvane::platform {

struct Processes {
  virtual ~Processes() = default;
};

std::unique_ptr<Processes> make_processes();

}  // namespace orvane::platform
