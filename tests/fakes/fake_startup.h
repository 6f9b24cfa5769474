#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/startup.h"

namespace orvane::fakes {

// Entries by name; each operation can be made to fail with a text.
struct FakeStartup : platform::Startup {
  std::expected<void, std::string> enable(const std::string& name) override;
  std::expected<void, std::string> disable(const std::string& name) override;
  std::expected<bool, std::string> is_enabled(const std::string& name) override;

  std::map<std::string, bool> entries;
  std::optional<std::string> enable_failure, disable_failure, query_failure;
  std::vector<std::string> calls;  // "enable:<name>", "disable:<name>", "is_enabled:<name>"
};

}  // namespace orvane::fakes
