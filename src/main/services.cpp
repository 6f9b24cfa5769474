/*
 * Holds the one process-wide Services object, created on the first call.
 */
#include "main/services.h"

namespace orvane {

Services& services() {
  static Services s;
  return s;
}

}  // namespace orvane
