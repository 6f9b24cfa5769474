/*
 * Keeps startup entries in a map and records each call before looking at an injected failure, so a
 * failed call is recorded but changes nothing.
 */
#include "fakes/fake_startup.h"

namespace orvane::fakes {

std::expected<void, std::string> FakeStartup::enable(const std::string& name) {
  calls.push_back("enable:" + name);
  if (enable_failure) return std::unexpected(*enable_failure);
  entries[name] = true;
  return {};
}

std::expected<void, std::string> FakeStartup::disable(const std::string& name) {
  calls.push_back("disable:" + name);
  if (disable_failure) return std::unexpected(*disable_failure);
  // Disabling a name that has no entry succeeds as well.
  entries.erase(name);
  return {};
}

std::expected<bool, std::string> FakeStartup::is_enabled(const std::string& name) {
  calls.push_back("is_enabled:" + name);
  if (query_failure) return std::unexpected(*query_failure);
  auto it = entries.find(name);
  // An unknown name is false, not an error.
  return it != entries.end() && it->second;
}

}  // namespace orvane::fakes
