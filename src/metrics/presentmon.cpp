/*
 * Measures a game's frame rate by running an external tool for a few seconds and averaging its
 * per-frame CSV rows. The sampler's thread asks PresentMonSchedule::cycle once a period whether to
 * start a run; presentmon_thread does the run on its own thread and parses the output. Its result
 * travels back through a mutex-guarded box shared by sender and receiver, and the next cycle takes
 * it in. The schedule has no lock of its own, so the box is the only state here that both threads
 * may touch.
 */
#include "metrics/presentmon.h"

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/trim.h"
#include "support/utf16.h"

namespace orvane {

bool PresentMonSender::send(PresentMonResult result) const {
  std::lock_guard lock(box_->mutex);
  if (!box_->open) return false;
  box_->results.push_back(result);
  return true;
}

// Senders share ownership of the box, so it outlives this end; closing it under the lock means a
// concurrent send either lands before the clear or returns false.
PresentMonReceiver::~PresentMonReceiver() {
  std::lock_guard lock(box_->mutex);
  box_->open = false;
  box_->results.clear();
}

std::optional<PresentMonResult> PresentMonReceiver::try_receive() {
  std::lock_guard lock(box_->mutex);
  if (box_->results.empty()) return std::nullopt;
  auto r = box_->results.front();
  box_->results.pop_front();
  return r;
}

std::optional<std::filesystem::path> find_presentmon(const std::optional<std::filesystem::path>& program_files) {
  if (!program_files) return std::nullopt;
  static constexpr const char* candidates[] = {
      "NVIDIA Corporation\\FrameViewSDK\\bin\\PresentMon_x64.exe",
      "Intel\\PresentMon\\PresentMon.exe",
      "PresentMon\\PresentMon.exe",
  };
  auto folder = program_files->native();
  // Plain text joining: "C:" joined by path rules would give a drive-relative "C:Intel\\...".
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder.push_back('\\');
  // The order is the preference: the first path that is a regular file wins. The error code keeps
  // an unreadable folder from throwing, so it counts as not installed.
  for (const char* relative : candidates) {
    std::filesystem::path candidate = folder;
    candidate += relative;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// The "3" is the run length in seconds that presentmon_limits builds on, so change both together.
// The own process id in the session name keeps two running instances from using the same name.
std::vector<std::string> presentmon_arguments(uint32_t game_pid, uint32_t own_pid) {
  return {"--process_id",         std::to_string(game_pid),
          "--output_stdout",      "--no_console_stats",
          "--v1_metrics",         "--timed",
          "3",                    "--terminate_after_timed",
          "--terminate_on_proc_exit", "--session_name",
          "OrvaneVoice-" + std::to_string(own_pid)};
}

void presentmon_thread(platform::Perf& perf, std::filesystem::path exe, uint32_t game_pid, uint32_t own_pid,
                       PresentMonSender results) {
  PresentMonResult result{game_pid, std::nullopt};
  // Whatever happens to the run, one result goes back: it is what clears the sampler's in-flight
  // flag.
  try {
    if (auto output = perf.run_captured(exe, presentmon_arguments(game_pid, own_pid), presentmon_limits))
      result.fps = parse_presentmon_csv(utf16_to_utf8(utf8_to_utf16(*output)));
  } catch (...) {
    result.fps.reset();
  }
  // The sampler may have ended; then nobody waits for this.
  results.send(result);
}

// Records the answer as the in-flight flag too, so a true return obliges the caller to start a run
// whose result will come back.
bool PresentMonSchedule::start_if_due(Clock::time_point now) {
  in_flight_ = now >= next_run_;
  return in_flight_;
}

bool PresentMonSchedule::cycle(uint32_t pid, bool kernel_gave_fps, std::optional<PresentMonResult> waiting,
                               Clock::time_point now) {
  using namespace std::chrono_literals;
  // A new game gets 2 s before its first run and never inherits the old rate. A run still in
  // flight for the old game keeps its flag, so no second one starts beside it.
  if (pid != pid_) {
    next_run_ = now + 2s;
    fps_.reset();
    pid_ = pid;
  }
  if (!waiting) {
    if (in_flight_ || kernel_gave_fps || pid == 0) return false;
    return start_if_due(now);
  }
  // A result for an earlier game is dropped, yet still ends the flight below. A failed run at 10 s
  // puts the next at 30 s; after a good one the next may start in this same cycle.
  if (waiting->pid == pid) {
    fps_ = waiting->fps;
    if (!fps_) next_run_ = now + 20s;
  }
  if (pid != 0 && !kernel_gave_fps) return start_if_due(now);
  in_flight_ = false;
  return false;
}

namespace {

constexpr double max_frame_ms = 3000;
constexpr uint32_t min_frames = 3;

struct SwapChainTally {
  uint32_t frames = 0;
  double total_ms = 0;
};

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    auto comma = line.find(',');
    fields.push_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The whole text must be a number: "16.6ms" gives none. The sign check keeps "+-5" from being read
// as -5.
std::optional<double> parse_number(std::string_view s) {
  // from_chars takes no leading plus sign.
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::size_t> column(const std::vector<std::string_view>& header, std::string_view name) {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (equal_ascii_nocase(trim(header[i]), name)) return i;
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> parse_presentmon_csv(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto lf = text.find('\n');
    auto line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  if (lines.empty()) return std::nullopt;

  const auto header = split_fields(lines[0]);
  const auto frame_col = column(header, "MsBetweenPresents");
  const auto chain_col = column(header, "SwapChainAddress");
  if (!frame_col || !chain_col) return std::nullopt;

  // The keys are views into `text`, which therefore has to outlive the map.
  std::unordered_map<std::string_view, SwapChainTally> tallies;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = split_fields(lines[i]);
    if (*frame_col >= fields.size()) continue;
    auto ms = parse_number(trim(fields[*frame_col]));
    // Written as a negated range so that NaN, which from_chars accepts, is skipped along with
    // zero, negative and overlong frames.
    if (!ms || !(*ms > 0 && *ms < max_frame_ms)) continue;
    // A row that counts but names no swap chain makes the whole output unreliable.
    if (*chain_col >= fields.size()) return std::nullopt;
    auto& t = tallies[fields[*chain_col]];
    ++t.frames;
    t.total_ms += *ms;
  }
  if (tallies.empty()) return std::nullopt;

  const SwapChainTally* busiest = nullptr;
  for (const auto& [key, t] : tallies)
    if (!busiest || t.frames >= busiest->frames) busiest = &t;
  if (busiest->frames < min_frames) return std::nullopt;

  // Frames over summed time: 180 frames in 3000 ms give 60. Three frames of 2500 ms give 0.4,
  // which rounds to a reported 0 rather than none.
  const double rate = std::round(busiest->frames * 1000.0 / busiest->total_ms);
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(rate);
}

}  // namespace orvane
