#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "shell/shell.h"

namespace orvane {

// The embedded page assets, stored compressed.
struct AssetTable {
  std::string_view key;
  std::span<const uint8_t> compressed;

  std::optional<std::vector<uint8_t>> lookup(std::string_view wanted) const;
};

AssetTable embedded_assets();

// The complete application context from the compiled-in configuration. Fails with a description
// when a value does not validate.
shell::Result<shell::Context> build_context(const AssetTable& assets);

}  // namespace orvane
