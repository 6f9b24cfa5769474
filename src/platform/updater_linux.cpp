#include "platform/updater.h"

namespace orvane::platform {

// Releases are Windows installers (NSIS or MSI); none of them can run here, so a verified
// download is refused rather than executed.
std::unique_ptr<Updater> make_updater() {
  return make_http_updater([](InstallerKind, std::span<const uint8_t>, const UpdaterSettings&) -> std::expected<void, std::string> {
    return std::unexpected("installing updates is not supported on Linux: the release is a Windows installer");
  });
}

}  // namespace orvane::platform
