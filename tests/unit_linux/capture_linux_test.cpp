// The process-tree rules of the Linux capture.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/capture_linux.h"

namespace orvane::platform {
namespace {

// The name may itself hold spaces and parentheses, so fields are counted from the last one: `123
// (a) b) (c) R 7 1 1` gives state R and parent 7. States Z and X are not alive, though their
// parent is still read.
TEST(CaptureLinux, ParentAndStateComeAfterTheLastParenthesis) {
  struct {
    std::string_view stat;
    std::optional<uint32_t> parent;
    bool alive;
  } cases[] = {
      {"123 (pacat) S 45 123 123 0 -1", 45, true},
      {"123 (a) b) (c) R 7 1 1", 7, true},  // a name holding ") "
      {"123 (game) Z 45 0", 45, false},
      {"123 (game) X 45 0", 45, false},
      {"123 (game) S x 0", std::nullopt, true},
      {"123 game S 45", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_in_stat(c.stat), c.parent) << c.stat;
    EXPECT_EQ(process_alive_in_stat(c.stat), c.alive) << c.stat;
  }
}

// 30 belongs through 20, whose own pair comes later, so a single pass in list order would miss it.
// A root found in no pair, 99, is still its own tree.
TEST(CaptureLinux, TheTreeHoldsTheRootAndAllItsDescendantsOnly) {
  // (child, parent), grandchildren listed before their parents.
  std::vector<std::pair<uint32_t, uint32_t>> parents{{30, 20}, {20, 10}, {11, 10}, {40, 1}, {10, 1}, {41, 40}};
  EXPECT_EQ(process_tree(10, parents), (std::set<uint32_t>{10, 11, 20, 30}));
  EXPECT_EQ(process_tree(30, parents), (std::set<uint32_t>{30}));
  EXPECT_EQ(process_tree(99, parents), (std::set<uint32_t>{99}));
}

}  // namespace
}  // namespace orvane::platform
