#pragma once
// Reading small kernel files (procfs, sysfs) without following links and without reading more
// than a bound.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::platform {

// Opens `path` (relative, '/'-separated) under `dir` without following any link on the way,
// the last component included. -1 with errno on failure. O_CLOEXEC is added.
int open_no_links(int dir, const char* path, int flags);

// Set once openat2 has proved unavailable; the component-by-component walk then serves.
extern std::atomic<bool> openat2_unavailable;

// The whole content of the open file `fd`, read into `buffer` (which holds `limit` + 1 bytes);
// none on a read error or when the file is larger than `limit`.
std::optional<std::string_view> read_small_file(int fd, char* buffer, std::size_t limit);

// The same for a file that may be reached through links (sysfs), opened by path.
std::optional<std::string_view> read_small_file(const char* path, char* buffer, std::size_t limit);

// A decimal integer, negative or not, surrounded by optional white space.
std::optional<int64_t> parse_decimal(std::string_view text);

}  // namespace orvane::platform
