#pragma once
// Audio sessions in the system's terms: render endpoints that hold sessions, each owned by a
// process id, with a state and a master volume from 0.0 to 1.0. On Linux the sound server's
// sinks stand in for endpoints and their playback streams for sessions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

enum class SessionState { inactive, active, expired };

// An owned reference to one session's volume control; dropping it releases it.
struct SessionVolume {
  virtual ~SessionVolume() = default;
  virtual std::optional<float> volume() = 0;
  virtual bool set_volume(float volume) = 0;
};

struct AudioSession {
  virtual ~AudioSession() = default;
  virtual std::optional<SessionState> state() = 0;
  virtual std::optional<uint32_t> owner_pid() = 0;
  // None when the control cannot be had.
  virtual std::unique_ptr<SessionVolume> volume_control() = 0;
};

// One active render endpoint with its session list.
struct AudioDevice {
  virtual ~AudioDevice() = default;
  // 0 when the count cannot be read.
  virtual std::size_t session_count() = 0;
  // None when that session cannot be had.
  virtual std::unique_ptr<AudioSession> session(std::size_t index) = 0;
};

// The active render endpoints at one moment.
struct AudioEndpoints {
  virtual ~AudioEndpoints() = default;
  virtual std::size_t count() = 0;
  // None when the endpoint or its session list cannot be had.
  virtual std::unique_ptr<AudioDevice> device(std::size_t index) = 0;
};

// A process opened for querying; dropping it closes it.
struct AudioProcessHandle {
  virtual ~AudioProcessHandle() = default;
  // The full image path in Win32 form (backslash separators); none when it cannot be read.
  virtual std::optional<std::u16string> image_path() = 0;
};

// Per-thread audio start-up (COM on Windows); dropping it ends it on the same thread.
struct AudioThread {
  virtual ~AudioThread() = default;
};

struct Audio {
  virtual ~Audio() = default;
  // None when the start-up failed; then nothing else may be called on this thread.
  virtual std::unique_ptr<AudioThread> start_thread() = 0;
  // None when the enumerator, the endpoint list or its count cannot be had. Needs start_thread
  // on the calling thread.
  virtual std::unique_ptr<AudioEndpoints> render_endpoints() = 0;
  // None when the process cannot be opened with query-limited access.
  virtual std::unique_ptr<AudioProcessHandle> open_process(uint32_t pid) = 0;
};

std::unique_ptr<Audio> make_audio();

}  // namespace orvane::platform
