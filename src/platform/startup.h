#pragma once
// The start-at-login entry: it starts the running executable, without arguments, at login.
#include <expected>
#include <memory>
#include <string>

namespace orvane::platform {

struct Startup {
  virtual ~Startup() = default;
  // Errors are the texts the page receives.
  virtual std::expected<void, std::string> enable(const std::string& name) = 0;
  virtual std::expected<void, std::string> disable(const std::string& name) = 0;
  virtual std::expected<bool, std::string> is_enabled(const std::string& name) = 0;
};

std::unique_ptr<Startup> make_startup();

}  // namespace orvane::platform
