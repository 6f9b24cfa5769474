// The sound of a process tree through libpulse (PulseAudio, or PipeWire's pulse server): one
// record stream on its sink's monitor per playback stream of the tree, each restricted to that
// playback stream, mixed into one packet stream. The loop runs only when the capture asks for
// data, so everything stays on the capture thread; set-up waits a bounded time.
#include <pulse/pulseaudio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/capture_linux.h"
#include "platform/processes.h"
#include "platform/pulse_linux.h"

namespace orvane::platform {

namespace {

using Clock = PulseLink::Clock;
// The whole start-up, as long as the activation wait of Windows process loopback.
constexpr auto setup_limit = std::chrono::seconds(4);
// Packets of 10 ms, near what the Windows engine hands out.
constexpr uint32_t packet_frames_max = capture_rate / 100;
// What one monitor stream may hold between two reads before its oldest audio is dropped.
constexpr std::size_t buffer_limit = capture_rate * capture_frame_bytes;
// Well below a packet and the capture's period: what arrives within it waits for the next read.
constexpr auto pump_gap = std::chrono::milliseconds(2);

std::optional<uint32_t> parent_of(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parent_in_stat(stat);
}

std::set<uint32_t> current_tree(uint32_t root) {
  std::vector<std::pair<uint32_t, uint32_t>> parents;
  auto snapshot = make_processes()->snapshot();
  if (snapshot) {
    auto visit = [&](const ProcessEntry& e) {
      if (auto parent = parent_of(e.pid)) parents.emplace_back(e.pid, *parent);
    };
    snapshot->walk(EntryVisitor(visit));
  }
  return process_tree(root, parents);
}

struct Monitor;
bool creating(const Monitor& m);

struct Monitor {
  pa_stream* stream = nullptr;
  uint32_t sink_input = PA_INVALID_INDEX;
  std::vector<uint8_t> bytes;  // captured; handed out from `head` on
  std::size_t head = 0;
};

bool creating(const Monitor& m) { return m.stream && pa_stream_get_state(m.stream) == PA_STREAM_CREATING; }

class PulseStream final : public CaptureStream {
 public:
  explicit PulseStream(uint32_t pid)
      : pid_(pid), setup_deadline_(Clock::now() + setup_limit), link_("Orvane Voice capture", setup_deadline_) {
    if (!link_.ready()) return;
    pa_context_set_subscribe_callback(link_.context(), &PulseStream::on_event, this);
    // Playback streams that the tree starts later are captured too.
    if (!wait(pa_context_subscribe(link_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))) return;
    tree_ = current_tree(pid_);
    if (!wait(pa_context_get_sink_input_info_list(link_.context(), &PulseStream::on_sink_input, this))) return;
    if (!run_until([&] { return pending_ == 0 && std::ranges::none_of(monitors_, creating); })) return;
    ready_ = std::ranges::any_of(monitors_, [](const Monitor& m) {
      return m.stream && pa_stream_get_state(m.stream) == PA_STREAM_READY;
    });
  }

  ~PulseStream() override {
    for (auto& m : monitors_) drop(m);
    if (exit_fd_ >= 0) ::close(exit_fd_);
    if (stat_fd_ >= 0) ::close(stat_fd_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  bool ready() const { return ready_; }

  std::optional<uint32_t> next_packet_frames() override {
    // What has arrived is read once the buffers are drained, not before every packet, and not
    // again within the same drain.
    if (buffered_frames() == 0 && Clock::now() - last_pump_ > pump_gap) {
      last_pump_ = Clock::now();
      if (!pump()) return std::nullopt;
    }
    if (failed_) return std::nullopt;
    return buffered_frames();
  }

  std::optional<CapturePacket> get_packet() override {
    if (failed_) return std::nullopt;
    const uint32_t frames = buffered_frames();
    packet_ = frames;
    const std::size_t bytes = std::size_t{frames} * capture_frame_bytes;
    // One stream (the usual case) is handed out as it is; several are mixed.
    if (monitors_.size() == 1) {
      const Monitor& m = monitors_.front();
      return CapturePacket{m.bytes.data() + m.head, frames, false};
    }
    const std::size_t samples = bytes / 2;
    sum_.assign(samples, 0);
    for (auto& m : monitors_) {
      const uint8_t* p = m.bytes.data() + m.head;
      const std::size_t have = std::min(samples, (m.bytes.size() - m.head) / 2);
      for (std::size_t i = 0; i < have; ++i) sum_[i] += static_cast<int16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    }
    mix_.resize(bytes);
    for (std::size_t i = 0; i < samples; ++i) {
      const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(sum_[i], -32768, 32767)));
      mix_[2 * i] = static_cast<uint8_t>(v & 0xff);
      mix_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return CapturePacket{mix_.data(), frames, false};
  }

  bool release_packet(uint32_t frames) override {
    if (frames > packet_) return false;
    const std::size_t bytes = std::size_t{frames} * capture_frame_bytes;
    for (auto& m : monitors_) {
      m.head += std::min(bytes, m.bytes.size() - m.head);
      // Drained buffers keep their storage for the next reads.
      if (m.head == m.bytes.size()) {
        m.bytes.clear();
        m.head = 0;
      }
    }
    packet_ = 0;
    return true;
  }

  bool process_running() override {
    // Opened once. A pidfd turns readable when the process has ended; like the open stat file, it
    // never stands for a later process that reuses the id.
    // (The system call itself: glibc 2.36's header declares its wrapper without C linkage.)
    if (exit_fd_ == not_opened) {
      exit_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0));
      if (exit_fd_ < 0 && errno == ESRCH) exit_fd_ = process_gone;
    }
    if (exit_fd_ == process_gone) return false;
    if (exit_fd_ >= 0) {
      pollfd ended{exit_fd_, POLLIN, 0};
      return ::poll(&ended, 1, 0) == 0;
    }
    if (stat_fd_ < 0) stat_fd_ = ::open(("/proc/" + std::to_string(pid_) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (stat_fd_ < 0) return false;
    char text[1024];
    const ssize_t n = ::pread(stat_fd_, text, sizeof text, 0);
    if (n <= 0) return false;
    return process_alive_in_stat(std::string_view(text, static_cast<std::size_t>(n)));
  }

  void stop() override {
    for (auto& m : monitors_) {
      if (m.stream) pa_operation_unref(pa_stream_cork(m.stream, 1, nullptr, nullptr));
    }
    pump();
  }

 private:
  static void on_event(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW) return;
    self->tree_ = current_tree(self->pid_);
    if (auto* op = pa_context_get_sink_input_info(c, index, &PulseStream::on_sink_input, self)) {
      pa_operation_unref(op);
    }
  }

  static void on_sink_input(pa_context* c, const pa_sink_input_info* info, int eol, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (eol || !info) return;
    auto owner = stream_process_id(info->proplist);
    if (!owner || !self->tree_.contains(*owner)) return;
    if (!self->claimed_.insert(info->index).second) return;
    auto* sink = new SinkQuery{self, info->index};
    ++self->pending_;
    if (auto* op = pa_context_get_sink_info_by_index(c, info->sink, &PulseStream::on_sink, sink)) {
      pa_operation_unref(op);
    } else {
      --self->pending_;
      delete sink;
    }
  }

  struct SinkQuery {
    PulseStream* self;
    uint32_t sink_input;
  };

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* query = static_cast<SinkQuery*>(data);
    if (!eol && info) {
      query->self->open_monitor(query->sink_input, info->monitor_source);
      return;
    }
    // The list ends once, after the one sink or none.
    --query->self->pending_;
    delete query;
  }

  void open_monitor(uint32_t sink_input, uint32_t source) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, capture_rate, capture_channels};
    pa_stream* s = pa_stream_new(link_.context(), "Orvane Voice capture", &spec, nullptr);
    if (!s) return;
    if (pa_stream_set_monitor_stream(s, sink_input) < 0) {
      pa_stream_unref(s);
      return;
    }
    auto& m = monitors_.emplace_back();
    m.stream = s;
    m.sink_input = sink_input;
    pa_stream_set_read_callback(s, &PulseStream::on_read, &m);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = capture_rate / 100 * capture_frame_bytes;
    const std::string device = std::to_string(source);
    if (pa_stream_connect_record(s, device.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      drop(m);
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* data) {
    auto* m = static_cast<Monitor*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
      if (bytes) {
        auto* p = static_cast<const uint8_t*>(bytes);
        m->bytes.insert(m->bytes.end(), p, p + length);
      } else {
        // A hole in the record: silence keeps the timing.
        m->bytes.insert(m->bytes.end(), length, uint8_t{0});
      }
      pa_stream_drop(s);
    }
    if (m->bytes.size() - m->head > buffer_limit) {
      std::size_t excess = m->bytes.size() - m->head - buffer_limit;
      excess -= excess % capture_frame_bytes;
      m->head += excess;
    }
    if (m->head > buffer_limit) {
      m->bytes.erase(m->bytes.begin(), m->bytes.begin() + static_cast<std::ptrdiff_t>(m->head));
      m->head = 0;
    }
  }

  static void drop(Monitor& m) {
    if (!m.stream) return;
    pa_stream_set_read_callback(m.stream, nullptr, nullptr);
    pa_stream_disconnect(m.stream);
    pa_stream_unref(m.stream);
    m.stream = nullptr;
  }

  // Frames of the next packet: what the fullest stream holds, at most one packet.
  uint32_t buffered_frames() const {
    std::size_t most = 0;
    for (const auto& m : monitors_) most = std::max(most, m.bytes.size() - m.head);
    return static_cast<uint32_t>(std::min<std::size_t>(most / capture_frame_bytes, packet_frames_max));
  }

  // Dispatches what has arrived without blocking; false once the server is gone.
  bool pump() {
    if (!link_.loop() || !link_.context()) return fail();
    while (pa_mainloop_iterate(link_.loop(), 0, nullptr) > 0) {
    }
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(link_.context()))) return fail();
    // A playback stream that ended takes its monitor with it; the others go on.
    for (auto it = monitors_.begin(); it != monitors_.end();) {
      if (it->stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(it->stream))) drop(*it);
      if (!it->stream && it->bytes.size() == it->head) {
        it = monitors_.erase(it);
      } else {
        ++it;
      }
    }
    return true;
  }

  bool fail() {
    failed_ = true;
    return false;
  }

  // Set-up steps share one deadline.
  bool wait(pa_operation* op) { return link_.wait(op, setup_deadline_); }
  template <class Done>
  bool run_until(Done done) {
    return link_.run_until(setup_deadline_, done);
  }

  uint32_t pid_;
  Clock::time_point setup_deadline_;
  PulseLink link_;
  bool ready_ = false;
  int pending_ = 0;
  std::set<uint32_t> tree_;
  std::set<uint32_t> claimed_;  // sink inputs already monitored or being looked up
  std::list<Monitor> monitors_;  // stable addresses: the read callbacks hold them
  std::vector<int32_t> sum_;
  std::vector<uint8_t> mix_;
  uint32_t packet_ = 0;
  bool failed_ = false;  // the server has gone
  Clock::time_point last_pump_{};
  static constexpr int not_opened = -2;
  static constexpr int process_gone = -3;
  int exit_fd_ = not_opened;
  int stat_fd_ = -1;  // where there are no pidfds
};

struct PulseCapture final : Capture {
  std::unique_ptr<CaptureStream> start(uint32_t pid) override {
    auto stream = std::make_unique<PulseStream>(pid);
    if (!stream->ready()) return nullptr;
    return stream;
  }
};

}  // namespace

std::optional<uint32_t> parent_in_stat(std::string_view stat) {
  // The name in parentheses may hold anything, spaces and ")" too: the fields follow the last ")".
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto rest = stat.substr(close + 1);
  // " S ppid ..."
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  uint32_t value = 0;
  std::size_t digits = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') break;
    if (value > (UINT32_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(ch - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

bool process_alive_in_stat(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

std::set<uint32_t> process_tree(uint32_t root, std::span<const std::pair<uint32_t, uint32_t>> parents) {
  std::set<uint32_t> tree{root};
  // Parents may be listed after their children: repeat until nothing is added.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if (child != root && tree.contains(parent) && tree.insert(child).second) grew = true;
    }
  }
  return tree;
}

std::unique_ptr<Capture> make_capture() { return std::make_unique<PulseCapture>(); }

}  // namespace orvane::platform
