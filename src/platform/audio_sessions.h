#pragma once
// The one walk over the active audio sessions that ducking and the audio list share.
#include <cstdint>

#include "platform/audio.h"

namespace orvane::platform {

// Calls `found(session, owner)` for every active session with an owner on the render endpoints.
// An endpoint or session that fails to answer is passed over. Needs the audio work started on the
// calling thread.
template <class Found>
void walk_active_sessions(Audio& audio, Found found) {
  auto endpoints = audio.render_endpoints();
  if (!endpoints) return;
  const std::size_t devices = endpoints->count();
  for (std::size_t d = 0; d < devices; ++d) {
    auto device = endpoints->device(d);
    if (!device) continue;
    const std::size_t sessions = device->session_count();
    for (std::size_t s = 0; s < sessions; ++s) {
      auto session = device->session(s);
      if (!session || session->state() != SessionState::active) continue;
      auto owner = session->owner_pid();
      if (owner) found(*session, *owner);
    }
  }
}

}  // namespace orvane::platform
