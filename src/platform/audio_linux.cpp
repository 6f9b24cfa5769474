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
#include "support/utf16.h"

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto call_limit = std::chrono::seconds(2);

// One connection with its own loop, run only while a call waits.
class Connection {
 public:
  Connection() : loop_(pa_mainloop_new()) {
    if (!loop_) return;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "Orvane Voice");
    if (!context_) return;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    ready_ = run_until([&] {
      auto s = pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }) && pa_context_get_state(context_) == PA_CONTEXT_READY;
  }
  ~Connection() {
    if (context_) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return ready_; }
  std::mutex& mutex() { return mutex_; }
  pa_context* context() { return context_; }

  // Runs the loop until the operation is done; false on a time-out or a lost connection.
  bool wait(pa_operation* op) {
    if (!op) return false;
    bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return ok;
  }

 private:
  template <class Done>
  bool run_until(Done done) {
    const auto deadline = Clock::now() + call_limit;
    while (!done()) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
      if (pa_mainloop_poll(loop_) < 0) return false;
      if (pa_mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

  std::mutex mutex_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

struct StreamInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  bool corked = false;
  std::optional<uint32_t> owner;
  pa_cvolume volume{};
};

std::optional<uint32_t> parse_pid(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  if (*end != '\0' || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

StreamInfo stream_info(const pa_sink_input_info* i) {
  StreamInfo s;
  s.index = i->index;
  s.sink = i->sink;
  s.corked = i->corked != 0;
  s.owner = parse_pid(pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID));
  s.volume = i->volume;
  return s;
}

std::optional<StreamInfo> read_stream(Connection& c, uint32_t index) {
  std::optional<StreamInfo> found;
  auto cb = [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
    if (eol == 0 && i) *static_cast<std::optional<StreamInfo>*>(data) = stream_info(i);
  };
  if (!c.wait(pa_context_get_sink_input_info(c.context(), index, cb, &found))) return std::nullopt;
  return found;
}

float linear_of(const pa_cvolume& v) {
  return std::clamp(static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_max(&v))), 0.0f, 1.0f);
}

class PulseVolume final : public SessionVolume {
 public:
  PulseVolume(std::shared_ptr<Connection> c, uint32_t index) : c_(std::move(c)), index_(index) {}
  std::optional<float> volume() override {
    std::lock_guard lock(c_->mutex());
    auto s = read_stream(*c_, index_);
    if (!s || !pa_cvolume_valid(&s->volume)) return std::nullopt;
    return linear_of(s->volume);
  }
  bool set_volume(float volume) override {
    std::lock_guard lock(c_->mutex());
    auto s = read_stream(*c_, index_);
    if (!s || !pa_cvolume_valid(&s->volume)) return false;
    // Every channel by the same linear factor, so the balance stays.
    const double target = std::clamp(static_cast<double>(volume), 0.0, 1.0);
    const double current = pa_sw_volume_to_linear(pa_cvolume_max(&s->volume));
    pa_cvolume next = s->volume;
    for (unsigned ch = 0; ch < next.channels; ++ch) {
      double linear = current > 0.0 ? pa_sw_volume_to_linear(next.values[ch]) * (target / current) : target;
      next.values[ch] = pa_sw_volume_from_linear(linear);
    }
    auto cb = [](pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; };
    bool ok = false;
    if (!c_->wait(pa_context_set_sink_input_volume(c_->context(), index_, &next, cb, &ok))) return false;
    return ok;
  }

 private:
  std::shared_ptr<Connection> c_;
  uint32_t index_;
};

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

class LinuxProcessHandle final : public AudioProcessHandle {
 public:
  explicit LinuxProcessHandle(uint32_t pid) : pid_(pid) {}
  std::optional<std::u16string> image_path() override {
    // A Wine or Proton process is its Windows executable, named by its first argument.
    char cmdline[64];
    std::snprintf(cmdline, sizeof cmdline, "/proc/%u/cmdline", pid_);
    if (std::FILE* f = std::fopen(cmdline, "rb")) {
      std::string first;
      for (int c; (c = std::fgetc(f)) != EOF && c != '\0';) first.push_back(static_cast<char>(c));
      std::fclose(f);
      if (auto name = windows_exe_name(first)) return utf8_to_utf16(*name);
    }
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%u/exe", pid_);
    char buf[4096];
    ssize_t n = readlink(link, buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    std::string path(buf, static_cast<std::size_t>(n));
    // The system's paths use backslashes.
    std::replace(path.begin(), path.end(), '/', '\\');
    return utf8_to_utf16(path);
  }

 private:
  uint32_t pid_;
};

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
    std::vector<std::vector<StreamInfo>> grouped(sinks.size());
    for (const auto& s : streams) {
      auto at = std::find(sinks.begin(), sinks.end(), s.sink);
      if (at != sinks.end()) grouped[static_cast<std::size_t>(at - sinks.begin())].push_back(s);
    }
    return std::make_unique<PulseEndpoints>(c, std::move(grouped));
  }

  std::unique_ptr<AudioProcessHandle> open_process(uint32_t pid) override {
    char dir[64];
    std::snprintf(dir, sizeof dir, "/proc/%u", pid);
    if (access(dir, F_OK) != 0) return nullptr;
    return std::make_unique<LinuxProcessHandle>(pid);
  }
};

}  // namespace

std::unique_ptr<Audio> make_audio() { return std::make_unique<PulseAudio>(); }

}  // namespace orvane::platform
