#pragma once
#include <memory>

namespace orvane::platform {

struct Startup {
  virtual ~Startup() = default;
};

std::unique_ptr<Startup> make_startup();

}  // namespace orvane::platform
