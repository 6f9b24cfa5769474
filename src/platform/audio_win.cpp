// Windows Core Audio: render endpoints, their session managers and sessions.
#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <string>

#include "platform/audio.h"
#include "platform/com_win.h"
#include "platform/handle_win.h"

namespace orvane::platform {

namespace {

// A success that hands back no interface counts as a failure.
template <class T>
bool got(HRESULT hr, const Com<T>& p) {
  return SUCCEEDED(hr) && p;
}

class CoreVolume final : public SessionVolume {
 public:
  explicit CoreVolume(Com<ISimpleAudioVolume> v) : v_(std::move(v)) {}
  std::optional<float> volume() override {
    float level = 0.0f;
    if (FAILED(v_->GetMasterVolume(&level))) return std::nullopt;
    return level;
  }
  // The value is passed on unclamped; Windows refuses one outside 0.0 to 1.0, which comes back as
  // false. The null context means change notifications carry no mark of who made the change.
  bool set_volume(float volume) override { return SUCCEEDED(v_->SetMasterVolume(volume, nullptr)); }

 private:
  Com<ISimpleAudioVolume> v_;
};

// Each query goes to the live session, so state and owner can change or start failing between two
// calls.
class CoreSession final : public AudioSession {
 public:
  explicit CoreSession(Com<IAudioSessionControl> c) : c_(std::move(c)) {}
  std::optional<SessionState> state() override {
    AudioSessionState s{};
    if (FAILED(c_->GetState(&s))) return std::nullopt;
    switch (s) {
      case AudioSessionStateActive: return SessionState::active;
      case AudioSessionStateInactive: return SessionState::inactive;
      // Covers AudioSessionStateExpired, and keeps an unknown value from passing as active.
      default: return SessionState::expired;
    }
  }
  std::optional<uint32_t> owner_pid() override {
    Com<IAudioSessionControl2> c2;
    // The process id is offered only by the extended interface, which the session object has to be
    // asked for.
    if (!got(c_->QueryInterface(__uuidof(IAudioSessionControl2), c2.out_void()), c2)) return std::nullopt;
    DWORD pid = 0;
    if (FAILED(c2->GetProcessId(&pid))) return std::nullopt;
    return static_cast<uint32_t>(pid);
  }
  std::unique_ptr<SessionVolume> volume_control() override {
    Com<ISimpleAudioVolume> v;
    // The volume interface comes from the session object itself, so it affects this session and
    // not the whole endpoint. It holds its own reference and stays usable after the CoreSession is
    // dropped.
    if (!got(c_->QueryInterface(__uuidof(ISimpleAudioVolume), v.out_void()), v)) return nullptr;
    return std::make_unique<CoreVolume>(std::move(v));
  }

 private:
  Com<IAudioSessionControl> c_;
};

class CoreDevice final : public AudioDevice {
 public:
  explicit CoreDevice(Com<IAudioSessionEnumerator> e) : e_(std::move(e)) {}
  std::size_t session_count() override {
    int count = 0;
    // A negative count would turn into a huge size_t and send the caller's loop through it, so it
    // becomes 0.
    if (FAILED(e_->GetCount(&count)) || count < 0) return 0;
    return static_cast<std::size_t>(count);
  }
  std::unique_ptr<AudioSession> session(std::size_t index) override {
    Com<IAudioSessionControl> c;
    if (!got(e_->GetSession(static_cast<int>(index), c.out()), c)) return nullptr;
    return std::make_unique<CoreSession>(std::move(c));
  }

 private:
  Com<IAudioSessionEnumerator> e_;
};

class CoreEndpoints final : public AudioEndpoints {
 public:
  CoreEndpoints(Com<IMMDeviceEnumerator> enumerator, Com<IMMDeviceCollection> devices, UINT count)
      : enumerator_(std::move(enumerator)), devices_(std::move(devices)), count_(count) {}
  ~CoreEndpoints() override {
    // The enumerator goes last.
    devices_.reset();
    enumerator_.reset();
  }
  std::size_t count() override { return count_; }
  // Goes from the endpoint to its session manager to the manager's session list. CoreDevice keeps
  // only the list; the endpoint and manager references are released on return, as they are when a
  // later step fails.
  std::unique_ptr<AudioDevice> device(std::size_t index) override {
    Com<IMMDevice> device;
    if (!got(devices_->Item(static_cast<UINT>(index), device.out()), device)) return nullptr;
    Com<IAudioSessionManager2> manager;
    if (!got(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.out_void()), manager))
      return nullptr;
    Com<IAudioSessionEnumerator> sessions;
    if (!got(manager->GetSessionEnumerator(sessions.out()), sessions)) return nullptr;
    return std::make_unique<CoreDevice>(std::move(sessions));
  }

 private:
  Com<IMMDeviceEnumerator> enumerator_;
  Com<IMMDeviceCollection> devices_;
  UINT count_;
};

// Balances one successful CoInitializeEx, so it must be destroyed on the thread that made it, and
// after every interface obtained there has been released.
class ComThread final : public AudioThread {
 public:
  ~ComThread() override { CoUninitialize(); }
};

class WinProcessHandle final : public AudioProcessHandle {
 public:
  explicit WinProcessHandle(WinHandle h) : h_(std::move(h)) {}
  std::optional<std::u16string> image_path() override {
    wchar_t path[1024] = {};
    // Goes in as the buffer's capacity in characters and comes back as the length without the
    // terminator, which is why the string can be built from it directly. A path that does not fit
    // makes the call fail and gives none.
    DWORD size = 1024;
    if (!QueryFullProcessImageNameW(h_.get(), 0, path, &size)) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(path), size);
  }

 private:
  WinHandle h_;
};

class CoreAudio final : public Audio {
 public:
  std::unique_ptr<AudioThread> start_thread() override {
    // S_FALSE (already initialised here) also needs its CoUninitialize.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return nullptr;
    return std::make_unique<ComThread>();
  }

  std::unique_ptr<AudioEndpoints> render_endpoints() override {
    Com<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  enumerator.out_void());
    if (!got(hr, enumerator)) return nullptr;
    Com<IMMDeviceCollection> devices;
    if (!got(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.out()), devices)) return nullptr;
    UINT count = 0;
    // Read once and kept, so the walk's bound stays fixed. Having no active endpoint is a success
    // with count 0, not null.
    if (FAILED(devices->GetCount(&count))) return nullptr;
    return std::make_unique<CoreEndpoints>(std::move(enumerator), std::move(devices), count);
  }

  std::unique_ptr<AudioProcessHandle> open_process(uint32_t pid) override {
    // The limited right is enough for reading the image path and is granted for more processes
    // than full query access. OpenProcess reports failure as a null handle, and process id 0 fails
    // that way too.
    WinHandle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return nullptr;
    return std::make_unique<WinProcessHandle>(std::move(h));
  }
};

}  // namespace

std::unique_ptr<Audio> make_audio() { return std::make_unique<CoreAudio>(); }

}  // namespace orvane::platform
