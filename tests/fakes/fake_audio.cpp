/*
 * Plays an audio system from tables in memory, so that tests can script sessions and failures and
 * count what was used. A caller goes from render_endpoints to a device, then a session, then its
 * volume control. Endpoints and devices carry copied lists of session ids, while sessions and
 * volume controls look up their entry on each call. One mutex guards the tables and counters, and
 * the FakeAudio must outlive the objects it hands out, since they keep a reference to it.
 */
#include "fakes/fake_audio.h"

#include <cmath>
#include <condition_variable>
#include <new>

namespace orvane::fakes {

// Opens the private members to the classes below, which are not friends of FakeAudio themselves.
// The references come back unguarded, so the caller takes mutex() before touching a table or
// counter.
struct FakeAudioAccess {
  static std::mutex& mutex(FakeAudio& a) { return a.mutex_; }
  static std::vector<FakeSession>& sessions(FakeAudio& a) { return a.sessions_; }
  static int& set_calls(FakeAudio& a) { return a.set_calls_; }
  static int& live_controls(FakeAudio& a) { return a.live_controls_; }
  static int& live_processes(FakeAudio& a) { return a.live_processes_; }
  static int& ended(FakeAudio& a) { return a.ended_; }
  static std::condition_variable& changed(FakeAudio& a) { return a.changed_; }
  static std::map<uint32_t, std::optional<std::u16string>>& processes(FakeAudio& a) { return a.processes_; }
};

namespace {

using A = FakeAudioAccess;

// Counts itself in live_controls_ from construction to destruction, which shows a test whether
// controls were released.
class Volume final : public platform::SessionVolume {
 public:
  Volume(FakeAudio& a, std::size_t id) : a_(a), id_(id) {
    std::lock_guard lock(A::mutex(a_));
    ++A::live_controls(a_);
  }
  ~Volume() override {
    std::lock_guard lock(A::mutex(a_));
    --A::live_controls(a_);
  }
  std::optional<float> volume() override {
    std::lock_guard lock(A::mutex(a_));
    // The reference is good only under the lock, as add() can grow the vector and move its
    // elements.
    const auto& s = A::sessions(a_)[id_];
    if (s.get_fails) return std::nullopt;
    return s.volume;
  }
  bool set_volume(float volume) override {
    {
      std::lock_guard lock(A::mutex(a_));
      auto& s = A::sessions(a_)[id_];
      // Counted before the failure checks, so refused and throwing calls count too. With both
      // flags set, set_fails wins.
      ++A::set_calls(a_);
      if (s.set_fails) return false;
      // Leaves the volume unchanged and skips the notify; unwinding releases the mutex.
      if (s.set_throws) throw std::bad_alloc();
      s.volume = volume;
    }
    A::changed(a_).notify_all();
    return true;
  }

 private:
  FakeAudio& a_;
  std::size_t id_;
};

class Session final : public platform::AudioSession {
 public:
  Session(FakeAudio& a, std::size_t id) : a_(a), id_(id) {}
  std::optional<platform::SessionState> state() override {
    std::lock_guard lock(A::mutex(a_));
    return A::sessions(a_)[id_].state;
  }
  std::optional<uint32_t> owner_pid() override {
    std::lock_guard lock(A::mutex(a_));
    const auto& s = A::sessions(a_)[id_];
    if (s.owner_fails) return std::nullopt;
    return s.owner;
  }
  std::unique_ptr<platform::SessionVolume> volume_control() override {
    {
      // The inner scope unlocks before the Volume is made, because its constructor takes the same
      // non-recursive mutex and would deadlock.
      std::lock_guard lock(A::mutex(a_));
      if (A::sessions(a_)[id_].control_fails) return nullptr;
    }
    return std::make_unique<Volume>(a_, id_);
  }

 private:
  FakeAudio& a_;
  std::size_t id_;
};

class Device final : public platform::AudioDevice {
 public:
  Device(FakeAudio& a, std::vector<std::size_t> ids) : a_(a), ids_(std::move(ids)) {}
  std::size_t session_count() override { return ids_.size(); }
  std::unique_ptr<platform::AudioSession> session(std::size_t index) override {
    {
      std::lock_guard lock(A::mutex(a_));
      // The index must be below session_count(). The flag is read on each call, so change() can
      // make a session fail after its device was opened.
      if (A::sessions(a_)[ids_[index]].session_fails) return nullptr;
    }
    return std::make_unique<Session>(a_, ids_[index]);
  }

 private:
  FakeAudio& a_;
  std::vector<std::size_t> ids_;
};

class Endpoints final : public platform::AudioEndpoints {
 public:
  Endpoints(FakeAudio& a, std::vector<std::optional<std::vector<std::size_t>>> devices)
      : a_(a), devices_(std::move(devices)) {}
  std::size_t count() override { return devices_.size(); }
  std::unique_ptr<platform::AudioDevice> device(std::size_t index) override {
    // A failing device still counts in count() and keeps its index, but opens as null.
    if (!devices_[index]) return nullptr;
    return std::make_unique<Device>(a_, *devices_[index]);
  }

 private:
  FakeAudio& a_;
  std::vector<std::optional<std::vector<std::size_t>>> devices_;
};

class Thread final : public platform::AudioThread {
 public:
  explicit Thread(FakeAudio& a) : a_(a) {}
  // Destroying this object is what counts as the end of the thread, and it wakes
  // wait_threads_ended.
  ~Thread() override {
    {
      std::lock_guard lock(A::mutex(a_));
      ++A::ended(a_);
    }
    A::changed(a_).notify_all();
  }

 private:
  FakeAudio& a_;
};

class Process final : public platform::AudioProcessHandle {
 public:
  Process(FakeAudio& a, uint32_t pid) : a_(a), pid_(pid) {
    std::lock_guard lock(A::mutex(a_));
    ++A::live_processes(a_);
  }
  ~Process() override {
    std::lock_guard lock(A::mutex(a_));
    --A::live_processes(a_);
  }
  std::optional<std::u16string> image_path() override {
    std::lock_guard lock(A::mutex(a_));
    // The entry exists because open_process checked for it and entries are not removed. at() is
    // read anew, so a later add_process for the same pid shows here.
    return A::processes(a_).at(pid_);
  }

 private:
  FakeAudio& a_;
  uint32_t pid_;
};

}  // namespace

// Ids are indexes into sessions_, which never shrinks, so they stay valid. On an empty fake,
// add(1, s) makes devices 0 and 1, lists id 0 on device 1 and returns 0.
std::size_t FakeAudio::add(std::size_t device, FakeSession session) {
  std::lock_guard lock(mutex_);
  if (devices_.size() <= device) devices_.resize(device + 1);
  sessions_.push_back(session);
  devices_[device].push_back(sessions_.size() - 1);
  return sessions_.size() - 1;
}

void FakeAudio::fail_device(std::size_t device) {
  std::lock_guard lock(mutex_);
  if (devices_.size() <= device) devices_.resize(device + 1);
  failing_devices_.insert(device);
}

void FakeAudio::set_start_fails(bool fails) {
  std::lock_guard lock(mutex_);
  start_fails_ = fails;
}

void FakeAudio::set_endpoints_fail(bool fails) {
  std::lock_guard lock(mutex_);
  endpoints_fail_ = fails;
}

void FakeAudio::add_process(uint32_t pid, std::optional<std::u16string> image_path) {
  std::lock_guard lock(mutex_);
  processes_[pid] = std::move(image_path);
}

float FakeAudio::volume(std::size_t id) {
  std::lock_guard lock(mutex_);
  return sessions_[id].volume;
}

void FakeAudio::set_volume(std::size_t id, float volume) {
  std::lock_guard lock(mutex_);
  sessions_[id].volume = volume;
}

// Replaces the whole entry, failure flags included; sessions and controls already handed out see
// it on their next call.
void FakeAudio::change(std::size_t id, FakeSession session) {
  std::lock_guard lock(mutex_);
  sessions_[id] = session;
}

bool FakeAudio::wait_volume(std::size_t id, float volume) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, which lets Volume::set_volume store the value and notify.
  return changed_.wait_for(lock, std::chrono::seconds(5),
                           [&] { return std::fabs(sessions_[id].volume - volume) < 1e-4f; });
}

// The count is a total since the fake was made, not the number of threads that end during this
// call.
bool FakeAudio::wait_threads_ended(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_ >= count; });
}

int FakeAudio::starts() {
  std::lock_guard lock(mutex_);
  return starts_;
}
int FakeAudio::threads_ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}
int FakeAudio::endpoint_calls() {
  std::lock_guard lock(mutex_);
  return endpoint_calls_;
}
int FakeAudio::set_calls() {
  std::lock_guard lock(mutex_);
  return set_calls_;
}
int FakeAudio::live_controls() {
  std::lock_guard lock(mutex_);
  return live_controls_;
}
int FakeAudio::live_processes() {
  std::lock_guard lock(mutex_);
  return live_processes_;
}

std::unique_ptr<platform::AudioThread> FakeAudio::start_thread() {
  {
    std::lock_guard lock(mutex_);
    // Failed starts count too.
    ++starts_;
    if (start_fails_) return nullptr;
  }
  return std::make_unique<Thread>(*this);
}

std::unique_ptr<platform::AudioEndpoints> FakeAudio::render_endpoints() {
  std::lock_guard lock(mutex_);
  ++endpoint_calls_;
  if (endpoints_fail_) return nullptr;
  // A snapshot taken under the lock: sessions added later appear only in the next call's
  // endpoints.
  std::vector<std::optional<std::vector<std::size_t>>> devices;
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    if (failing_devices_.contains(d)) devices.emplace_back();
    else devices.emplace_back(devices_[d]);
  }
  return std::make_unique<Endpoints>(*this, std::move(devices));
}

std::unique_ptr<platform::AudioProcessHandle> FakeAudio::open_process(uint32_t pid) {
  {
    std::lock_guard lock(mutex_);
    // An unknown pid gives null. The lock ends with this block because the constructor of Process
    // takes it again.
    if (!processes_.contains(pid)) return nullptr;
  }
  return std::make_unique<Process>(*this, pid);
}

}  // namespace orvane::fakes
