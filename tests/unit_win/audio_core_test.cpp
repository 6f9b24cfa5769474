// Core Audio under Wine: start-up, the endpoint and session walk, and the process image name.
// Wine may have no audio device: an empty walk is fine, a crash is not.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <thread>

#include "loopback/sound_apps.h"
#include "platform/audio.h"
#include "platform/processes.h"

namespace orvane {
namespace {

TEST(CoreAudio, WalksEndpointsAndSessionsWithoutCrashing) {
  // COM is set up per thread, so the walk gets a thread of its own and leaves the test runner's
  // thread as it was. A failed ASSERT here returns from the lambda only.
  std::thread([] {
    auto audio = platform::make_audio();
    auto com = audio->start_thread();
    ASSERT_TRUE(com);
    if (auto endpoints = audio->render_endpoints()) {
      for (std::size_t d = 0; d < endpoints->count(); ++d) {
        auto device = endpoints->device(d);
        if (!device) continue;
        for (std::size_t s = 0; s < device->session_count(); ++s) {
          auto session = device->session(s);
          if (!session) continue;
          (void)session->state();
          (void)session->owner_pid();
          if (auto volume = session->volume_control()) (void)volume->volume();
        }
      }
    }
    auto processes = platform::make_processes();
    (void)has_active_session(*audio, GetCurrentProcessId());
    // The endpoints and sessions went out of scope with the block above, so they are released
    // before COM is let go on this thread.
    com.reset();
    const std::string listed = sound_apps(*audio, *processes);
    // Only the outer braces are checked, as the applications listed depend on the machine.
    EXPECT_EQ(listed.front(), '{');
    EXPECT_EQ(listed.back(), '}');
  }).join();
}

TEST(CoreAudio, StartUpFailsOnAThreadOfAnotherApartment) {
  std::thread([] {
    // A thread in a single-threaded apartment cannot join the multithreaded one. start_thread has
    // to answer with null then, and sound_apps with an empty object.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    auto audio = platform::make_audio();
    EXPECT_EQ(audio->start_thread(), nullptr);
    auto processes = platform::make_processes();
    EXPECT_EQ(sound_apps(*audio, *processes), "{}");
    // Balances the successful CoInitializeEx above.
    CoUninitialize();
  }).join();
}

TEST(CoreAudio, OpensAProcessAndReadsItsImagePath) {
  auto audio = platform::make_audio();
  auto own = audio->open_process(GetCurrentProcessId());
  ASSERT_TRUE(own);
  auto path = own->image_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(image_file_name(*path).ends_with(".exe")) << image_file_name(*path);
  // Process id 0 is the idle process, which cannot be opened.
  EXPECT_EQ(audio->open_process(0), nullptr);
}

}  // namespace
}  // namespace orvane
