#pragma once
#include <memory>
#include <string>

namespace orvane::platform {

struct Launcher {
  virtual ~Launcher() = default;
  // Hands an address to the desktop's default handler; false when it could not be started.
  virtual bool open_default(const std::string& address) = 0;
};

std::unique_ptr<Launcher> make_launcher();

}  // namespace orvane::platform
