#include "platform/updater.h"

namespace orvane::platform {

std::unique_ptr<Updater> make_updater() { return std::make_unique<Updater>(); }

}  // namespace orvane::platform
