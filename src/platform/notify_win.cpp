#include "platform/notify.h"

namespace orvane::platform {

std::unique_ptr<Notifier> make_notifier() { return std::make_unique<Notifier>(); }

}  // namespace orvane::platform
