#include "desktop/voice_keys.h"

namespace orvane {

WorkerSlot voice_keys_slot;

}  // namespace orvane
