#pragma once
// The embedded page assets, stored Brotli-compressed in the executable and decompressed on each
// lookup.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

struct AssetTable {
  std::string_view key;
  std::span<const uint8_t> compressed;

  std::optional<std::vector<uint8_t>> lookup(std::string_view wanted) const;
};

AssetTable embedded_assets();

}  // namespace orvane
