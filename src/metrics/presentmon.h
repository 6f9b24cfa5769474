#pragma once
// PresentMon, the external frame-timing tool: where it is installed, one timed run, and the
// frame rate in its CSV output.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane {

// What one run reports to the sampler.
struct PresentMonResult {
  uint32_t pid = 0;
  std::optional<uint32_t> fps;  // none when the tool could not run or gave no rate
};

// The average frame rate of the swap chain that presented most often; none when the output has
// no usable header, too few frames, or a kept row without a swap chain.
std::optional<uint32_t> parse_presentmon_csv(std::string_view text);

}  // namespace orvane
