#pragma once
// An icon as pixels: what the platform loads and the shell shows.
#include <cstdint>
#include <vector>

namespace orvane {

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, row by row
};

}  // namespace orvane
