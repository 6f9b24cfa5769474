/*
 * An abstract updater type and the factory that returns an owned one.
 */
#pragma once
#include <memory>

namespace orvane::platform {

struct Updater {
  virtual ~Updater() = default;
};

std::unique_ptr<Updater> make_updater();

}  // namespace orvane::platform
