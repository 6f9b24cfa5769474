#include "platform/input.h"

namespace orvane::platform {

std::unique_ptr<Input> make_input() { return std::make_unique<Input>(); }

}  // namespace orvane::platform
