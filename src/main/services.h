#pragma once
// The application's own services, above the platform's facilities: made once at start-up and kept
// for the life of the process.
#include <memory>

#include "desktop/update/updater.h"

namespace orvane {

struct Services {
  std::unique_ptr<Updater> updater;
};

Services& services();

}  // namespace orvane
