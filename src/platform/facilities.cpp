/*
 * Fills one Facilities with the object from each factory and passes ownership of the whole to the
 * caller; threads is left at its default, start_thread.
 */
#include "platform/facilities.h"

#include "platform/audio.h"
#include "platform/capture.h"
#include "platform/input.h"
#include "platform/installer.h"
#include "platform/launch.h"
#include "platform/notify.h"
#include "platform/perf.h"
#include "platform/processes.h"
#include "platform/startup.h"

namespace orvane::platform {

// Defaulted here rather than in the header: destroying a unique_ptr needs its pointee to be
// complete, and the header only forward-declares these types.
Facilities::Facilities() = default;
Facilities::Facilities(Facilities&&) noexcept = default;
Facilities& Facilities::operator=(Facilities&&) noexcept = default;
Facilities::~Facilities() = default;

std::unique_ptr<Facilities> make_facilities() {
  auto f = std::make_unique<Facilities>();
  f->launcher = make_launcher();
  f->processes = make_processes();
  f->input = make_input();
  f->startup = make_startup();
  f->notifier = make_notifier();
  f->audio = make_audio();
  f->perf = make_perf();
  f->installer = make_installer_start();
  f->capture = make_capture();
  return f;
}

}  // namespace orvane::platform
