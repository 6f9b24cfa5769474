#pragma once
// Audio endpoints and sessions that tests write and read back, with counts of what was used.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace orvane::fakes {

struct FakeSession {
  uint32_t owner = 0;
  platform::SessionState state = platform::SessionState::active;
  float volume = 1.0f;
  bool session_fails = false;  // GetSession
  bool owner_fails = false;
  bool control_fails = false;
  bool get_fails = false;
  bool set_fails = false;
  bool set_throws = false;  // as an allocation failure inside the worker would
};

class FakeAudio : public platform::Audio {
 public:
  // A new session on `device` (devices are made as needed); its id for the calls below.
  std::size_t add(std::size_t device, FakeSession session);
  void fail_device(std::size_t device);
  void set_start_fails(bool fails);
  void set_endpoints_fail(bool fails);
  // A process that open_process finds; none: its image path cannot be read.
  void add_process(uint32_t pid, std::optional<std::u16string> image_path);

  float volume(std::size_t id);
  void set_volume(std::size_t id, float volume);  // as the user would
  void change(std::size_t id, FakeSession session);
  // Waits until the session's volume is within 1e-4 of `volume`; false after 5 s.
  bool wait_volume(std::size_t id, float volume);
  bool wait_threads_ended(int count);

  int starts();
  int threads_ended();
  int endpoint_calls();
  int set_calls();
  int live_controls();
  int live_processes();

  std::unique_ptr<platform::AudioThread> start_thread() override;
  std::unique_ptr<platform::AudioEndpoints> render_endpoints() override;
  std::unique_ptr<platform::AudioProcessHandle> open_process(uint32_t pid) override;

 private:
  friend struct FakeAudioAccess;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FakeSession> sessions_;
  std::vector<std::vector<std::size_t>> devices_;
  std::set<std::size_t> failing_devices_;
  std::map<uint32_t, std::optional<std::u16string>> processes_;
  bool start_fails_ = false;
  bool endpoints_fail_ = false;
  int starts_ = 0;
  int ended_ = 0;
  int endpoint_calls_ = 0;
  int set_calls_ = 0;
  int live_controls_ = 0;
  int live_processes_ = 0;
};

}  // namespace orvane::fakes
