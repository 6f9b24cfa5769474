#pragma once
#include <memory>

namespace orvane::platform {

struct Audio {
  virtual ~Audio() = default;
};

std::unique_ptr<Audio> make_audio();

}  // namespace orvane::platform
