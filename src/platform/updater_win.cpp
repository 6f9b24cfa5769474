#include "platform/updater.h"

namespace orvane::platform {

namespace {

// This build has neither an HTTPS client nor the signature library for Windows; it says so
// before any request is made.
struct UnavailableUpdater : Updater {
  std::expected<std::unique_ptr<UpdateSession>, std::string> make(const UpdaterSettings&) override {
    return std::unexpected("updates are not available in this Windows build");
  }
};

}  // namespace

std::unique_ptr<Updater> make_updater() { return std::make_unique<UnavailableUpdater>(); }

}  // namespace orvane::platform
