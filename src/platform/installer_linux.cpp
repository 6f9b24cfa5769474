#include "platform/installer.h"

namespace orvane::platform {

namespace {

// Releases are Windows installers (NSIS or MSI); none of them can run here, so a verified
// download is refused before anything is written or the shell cleans up.
struct NoInstallerStart : InstallerStart {
  std::expected<std::unique_ptr<InstallerFile>, std::string> write(std::span<const uint8_t>, const std::string&) override {
    return std::unexpected("installing updates is not supported on Linux: the release is a Windows installer");
  }
  intptr_t shell_execute(const std::string&, const std::string&) override { return 0; }
  std::string error_text(int code) override { return "error " + std::to_string(code); }
  std::optional<std::string> system_root() override { return std::nullopt; }
  std::vector<std::string> program_arguments() override { return {}; }
  void end_process() override {}
};

}  // namespace

std::unique_ptr<InstallerStart> make_installer_start() { return std::make_unique<NoInstallerStart>(); }

}  // namespace orvane::platform
