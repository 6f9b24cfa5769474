/*
 * Probes two candidate folders for the module file, build tree before installed layout, and
 * returns the first hit.
 */
#include "shell/gtk/web_extensions.h"

#include <system_error>

namespace orvane::shell::gtk {

std::optional<std::filesystem::path> find_web_extensions_dir(const std::filesystem::path& executable) {
  const auto program_dir = executable.parent_path();
  for (const char* relative : {ORVANE_BUILD_WEB_EXTENSIONS_DIR, ORVANE_INSTALLED_WEB_EXTENSIONS_DIR}) {
    auto dir = (program_dir / relative).lexically_normal();
    std::error_code error;
    // With an error code passed, an unreadable folder counts as a miss instead of throwing.
    if (std::filesystem::is_regular_file(dir / ORVANE_WEB_EXTENSION_FILE, error)) return dir;
  }
  return std::nullopt;
}

}  // namespace orvane::shell::gtk
