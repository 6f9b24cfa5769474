#pragma once
// Name rules of the Linux process list, apart so that tests can feed them.
#include <optional>
#include <string_view>

namespace orvane::platform {

// A Wine or Proton process runs a Windows executable: its first command-line argument is that
// executable's path. The file name when `first_arg` ends in ".exe" (in any case), else none.
std::optional<std::string_view> windows_exe_name(std::string_view first_arg);

// The part of a path after its last "/".
std::string_view file_name(std::string_view path);

}  // namespace orvane::platform
