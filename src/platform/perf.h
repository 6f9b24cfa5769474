#pragma once
#include <memory>

namespace orvane::platform {

struct Perf {
  virtual ~Perf() = default;
};

std::unique_ptr<Perf> make_perf();

}  // namespace orvane::platform
