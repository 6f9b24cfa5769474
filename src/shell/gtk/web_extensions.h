#pragma once
// Where the shell's web process module lies: beside the program in the build tree, or in the
// installed layout's library folder relative to the program's own folder.
#include <filesystem>
#include <optional>

namespace orvane::shell::gtk {

// The folder holding the module, for a program at `executable`; none when neither layout has it.
std::optional<std::filesystem::path> find_web_extensions_dir(const std::filesystem::path& executable);

}  // namespace orvane::shell::gtk
