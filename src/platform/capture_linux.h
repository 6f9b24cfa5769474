#pragma once
// Process-tree rules of the Linux capture, apart so that tests can feed them.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

namespace orvane::platform {

// The parent process id in the text of /proc/<pid>/stat; none when the text is malformed.
std::optional<uint32_t> parent_in_stat(std::string_view stat);

// False for a process that has ended (a zombie, or dead) or whose text is malformed.
bool process_alive_in_stat(std::string_view stat);

// `root` and all its descendants, from (child, parent) pairs in any order.
std::set<uint32_t> process_tree(uint32_t root, std::span<const std::pair<uint32_t, uint32_t>> parents);

}  // namespace orvane::platform
