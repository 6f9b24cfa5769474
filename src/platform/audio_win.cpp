#include "platform/audio.h"

namespace orvane::platform {

std::unique_ptr<Audio> make_audio() { return std::make_unique<Audio>(); }

}  // namespace orvane::platform
