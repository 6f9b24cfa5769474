#pragma once
// The OS facilities the system code calls. The real ones are made once at start-up and handed
// down through the application; tests hand fakes.
#include <memory>

#include "support/threads.h"

namespace orvane::platform {

struct Launcher;
struct Processes;
struct Input;
struct Startup;
struct Notifier;
struct Audio;
struct Perf;
struct InstallerStart;
struct Capture;

struct Facilities {
  std::unique_ptr<Launcher> launcher;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Input> input;
  std::unique_ptr<Startup> startup;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Audio> audio;
  std::unique_ptr<Perf> perf;
  std::unique_ptr<InstallerStart> installer;
  std::unique_ptr<Capture> capture;
  // Where the workers get their threads.
  ThreadStart threads = start_thread;

  Facilities();
  Facilities(Facilities&&) noexcept;
  Facilities& operator=(Facilities&&) noexcept;
  ~Facilities();
};

// The real facilities of this OS.
std::unique_ptr<Facilities> make_facilities();

}  // namespace orvane::platform
