#pragma once
// Semantic versions (semver.org 2.0.0): parsing, precedence and the normalised text.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // build metadata identifiers

  static std::optional<SemVer> parse(std::string_view text);
  std::string text() const;
};

// Precedence: major, minor, patch, then pre-release (a version without one is higher), then build
// metadata compared the same way, so that only equal texts compare equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }

}  // namespace orvane
