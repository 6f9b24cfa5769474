// Sound-server sinks as render endpoints and their playback streams as sessions, through
// libpulse (PulseAudio, or PipeWire's pulse server). Every call waits a bounded time, so a
// missing or stuck server fails fast instead of hanging.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/processes_linux.h"
#include "platform/pulse_linux.h"
#include "support/utf16.h"

namespace orvane::platform {

namespace {

using Clock = PulseLink::Clock;
// Applies to each step separately: render_endpoints connects and makes two queries, so it can take
// about 6 s in the worst case.
constexpr auto call_limit = std::chrono::seconds(2);

// One connection for the calls of one walk; each call waits at most `call_limit`.
class Connection {
 public:
  Connection() : link_("Orvane Voice", Clock::now() + call_limit) {}

  bool ready() const { return link_.ready(); }
  std::mutex& mutex() { return mutex_; }
  pa_context* context() { return link_.context(); }
  bool wait(pa_operation* op) { return link_.wait(op, Clock::now() + call_limit); }

 private:
  // Taken by the callers around a whole exchange, not by wait() or read_stream(). It is not
  // recursive, so code that already holds it must not call a method that locks it again.
  std::mutex mutex_;
  PulseLink link_;
};

// A copy of the needed fields, because libpulse's own record is valid only during the callback.
// The zeroed volume has no channels, so it fails pa_cvolume_valid until it is filled.
struct StreamInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  bool corked = false;
  std::optional<uint32_t> owner;
  pa_cvolume volume{};
};

StreamInfo stream_info(const pa_sink_input_info* i) {
  StreamInfo s;
  s.index = i->index;
  s.sink = i->sink;
  s.corked = i->corked != 0;
  s.owner = stream_process_id(i->proplist);
  s.volume = i->volume;
  return s;
}

// The caller holds the connection's mutex. The callback runs once for the stream and again with a
// nonzero `eol` and no record to mark the end or an error, so only the first kind is stored. A
// stream that has ended leaves `found` empty.
std::optional<StreamInfo> read_stream(Connection& c, uint32_t index) {
  std::optional<StreamInfo> found;
  auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
    if (eol == 0 && i) *static_cast<std::optional<StreamInfo>*>(data) = stream_info(i);
  };
  if (!c.wait(pa_context_get_sink_input_info(c.context(), index, cb, &found))) return std::nullopt;
  return found;
}

// The loudest channel stands for the stream. The server allows amplification beyond 100 %, which
// the clamp reports as 1.0 to keep the interface's range.
float linear_of(const pa_cvolume& v) {
  return std::clamp(static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_max(&v))), 0.0f, 1.0f);
}

// Holds only the stream's index and asks the server at each call, so it sees changes made since
// the walk. The shared connection stays open as long as this object lives, even after the
// endpoints are gone.
class PulseVolume final : public SessionVolume {
 public:
  PulseVolume(std::shared_ptr<Connection> c, uint32_t index) : c_(std::move(c)), index_(index) {}
  std::optional<float> volume() override {
    std::lock_guard lock(c_->mutex());
    auto s = read_stream(*c_, index_);
    if (!s || !pa_cvolume_valid(&s->volume)) return std::nullopt;
    return linear_of(s->volume);
  }
  // The lock spans the read and the write, so another call through this connection cannot change
  // the volume between them and spoil the ratio.
  bool set_volume(float volume) override {
    std::lock_guard lock(c_->mutex());
    auto s = read_stream(*c_, index_);
    if (!s || !pa_cvolume_valid(&s->volume)) return false;
    // Every channel by the same linear factor, so the balance stays.
    const double target = std::clamp(static_cast<double>(volume), 0.0, 1.0);
    // Unclamped, unlike linear_of: a stream at 1.5 must be scaled from 1.5 to land on the target.
    const double current = pa_sw_volume_to_linear(pa_cvolume_max(&s->volume));
    pa_cvolume next = s->volume;
    for (unsigned ch = 0; ch < next.channels; ++ch) {
      // With channels at 0.8 and 0.4 and a target of 0.4, the factor is 0.5 and they become 0.4
      // and 0.2. A silent stream has no ratio to keep and would divide by zero, so every channel
      // gets the target itself.
      double linear = current > 0.0 ? pa_sw_volume_to_linear(next.values[ch]) * (target / current) : target;
      next.values[ch] = pa_sw_volume_from_linear(linear);
    }
    auto cb = [](pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; };
    bool ok = false;
    // Two separate answers: wait() tells whether the request completed, `ok` whether the server
    // accepted it.
    if (!c_->wait(pa_context_set_sink_input_volume(c_->context(), index_, &next, cb, &ok))) return false;
    return ok;
  }

 private:
  std::shared_ptr<Connection> c_;
  uint32_t index_;
};

// State and owner are those of the moment of the walk, while the volume control reads live. No
// stream is reported as expired; one that has ended shows up as a failing volume call.
class PulseSession final : public AudioSession {
 public:
  PulseSession(std::shared_ptr<Connection> c, StreamInfo s) : c_(std::move(c)), s_(s) {}
  // A corked stream is a paused player: inactive.
  std::optional<SessionState> state() override { return s_.corked ? SessionState::inactive : SessionState::active; }
  std::optional<uint32_t> owner_pid() override { return s_.owner; }
  std::unique_ptr<SessionVolume> volume_control() override { return std::make_unique<PulseVolume>(c_, s_.index); }

 private:
  std::shared_ptr<Connection> c_;
  StreamInfo s_;
};

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> c, std::vector<StreamInfo> streams)
      : c_(std::move(c)), streams_(std::move(streams)) {}
  std::size_t session_count() override { return streams_.size(); }
  std::unique_ptr<AudioSession> session(std::size_t index) override {
    if (index >= streams_.size()) return nullptr;
    return std::make_unique<PulseSession>(c_, streams_[index]);
  }

 private:
  std::shared_ptr<Connection> c_;
  std::vector<StreamInfo> streams_;
};

// The server was asked once, before this was built; index d here is the d-th sink listed, and
// devices and sessions receive copies of its streams.
class PulseEndpoints final : public AudioEndpoints {
 public:
  PulseEndpoints(std::shared_ptr<Connection> c, std::vector<std::vector<StreamInfo>> sinks)
      : c_(std::move(c)), sinks_(std::move(sinks)) {}
  std::size_t count() override { return sinks_.size(); }
  std::unique_ptr<AudioDevice> device(std::size_t index) override {
    if (index >= sinks_.size()) return nullptr;
    return std::make_unique<PulseDevice>(c_, sinks_[index]);
  }

 private:
  std::shared_ptr<Connection> c_;
  std::vector<std::vector<StreamInfo>> sinks_;
};

// Keeps just the number and opens nothing, so image_path looks the process up afresh and gives
// none once it has gone.
class LinuxProcessHandle final : public AudioProcessHandle {
 public:
  explicit LinuxProcessHandle(uint32_t pid) : pid_(pid) {}
  std::optional<std::u16string> image_path() override {
    // A Wine or Proton process is its Windows executable, named by its first argument.
    char cmdline[64];
    std::snprintf(cmdline, sizeof cmdline, "/proc/%u/cmdline", pid_);
    if (std::FILE* f = std::fopen(cmdline, "rb")) {
      std::string first;
      // Arguments in cmdline are separated by NUL, so this reads the first one only. An empty file
      // leaves `first` empty.
      for (int c; (c = std::fgetc(f)) != EOF && c != '\0';) first.push_back(static_cast<char>(c));
      std::fclose(f);
      if (auto name = windows_exe_name(first)) return utf8_to_utf16(*name);
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%u/exe", pid_);
    char buf[4096];
    ssize_t n = readlink(link, buf, sizeof buf);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as truncated; the longest accepted path is 4095 bytes.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    std::string path(buf, static_cast<std::size_t>(n));
    // The system's paths use backslashes.
    std::replace(path.begin(), path.end(), '/', '\\');
    return utf8_to_utf16(path);
  }

 private:
  uint32_t pid_;
};

// There is no per-thread start-up here, but an object is still needed because null would mean
// failure.
struct NoWork final : AudioThread {};

class PulseAudio final : public Audio {
 public:
  std::unique_ptr<AudioThread> start_thread() override { return std::make_unique<NoWork>(); }

  std::unique_ptr<AudioEndpoints> render_endpoints() override {
    auto c = std::make_shared<Connection>();
    if (!c->ready()) return nullptr;
    std::lock_guard lock(c->mutex());
    // Sinks in server order; a suspended one only has no stream playing.
    std::vector<uint32_t> sinks;
    auto sink_cb = [](pa_context*, const pa_sink_info* i, int eol, void* data) {
      if (eol == 0 && i) static_cast<std::vector<uint32_t>*>(data)->push_back(i->index);
    };
    if (!c->wait(pa_context_get_sink_info_list(c->context(), sink_cb, &sinks))) return nullptr;
    std::vector<StreamInfo> streams;
    auto stream_cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
      if (eol == 0 && i) static_cast<std::vector<StreamInfo>*>(data)->push_back(stream_info(i));
    };
    if (!c->wait(pa_context_get_sink_input_info_list(c->context(), stream_cb, &streams))) return nullptr;
    // Runs parallel to `sinks`: with sinks 0 and 5, a stream on sink 5 goes to grouped[1]. A sink
    // without streams keeps an empty list and still counts as an endpoint.
    std::vector<std::vector<StreamInfo>> grouped(sinks.size());
    for (const auto& s : streams) {
      auto at = std::find(sinks.begin(), sinks.end(), s.sink);
      // The two lists come from separate queries, so a stream may name a sink that was not in the
      // first; it is left out.
      if (at != sinks.end()) grouped[static_cast<std::size_t>(at - sinks.begin())].push_back(s);
    }
    return std::make_unique<PulseEndpoints>(c, std::move(grouped));
  }

  std::unique_ptr<AudioProcessHandle> open_process(uint32_t pid) override {
    char dir[64];
    std::snprintf(dir, sizeof dir, "/proc/%u", pid);
    // Tests existence only; reading the image path can still fail later, for instance for lack of
    // permission.
    if (access(dir, F_OK) != 0) return nullptr;
    return std::make_unique<LinuxProcessHandle>(pid);
  }
};

}  // namespace

std::unique_ptr<Audio> make_audio() { return std::make_unique<PulseAudio>(); }

}  // namespace orvane::platform
