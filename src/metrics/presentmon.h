#pragma once
// PresentMon, the external frame-timing tool: where it is installed, one timed run, and the
// frame rate in its CSV output.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/perf.h"

namespace orvane {

// What one run reports to the sampler.
struct PresentMonResult {
  uint32_t pid = 0;
  std::optional<uint32_t> fps;  // none when the tool could not run or gave no rate
};

namespace detail {
struct PresentMonBox {
  std::mutex mutex;
  std::deque<PresentMonResult> results;
  bool open = true;
};
}  // namespace detail

// A sending end of the sampler's result channel; copies share the channel.
class PresentMonSender {
 public:
  explicit PresentMonSender(std::shared_ptr<detail::PresentMonBox> box) : box_(std::move(box)) {}
  // False once the receiving end is gone.
  bool send(PresentMonResult result) const;

 private:
  std::shared_ptr<detail::PresentMonBox> box_;
};

// The receiving end; dropping it makes later sends fail.
class PresentMonReceiver {
 public:
  PresentMonReceiver() : box_(std::make_shared<detail::PresentMonBox>()) {}
  PresentMonReceiver(const PresentMonReceiver&) = delete;
  PresentMonReceiver& operator=(const PresentMonReceiver&) = delete;
  ~PresentMonReceiver();
  PresentMonSender sender() const { return PresentMonSender(box_); }
  // The oldest waiting result, without waiting.
  std::optional<PresentMonResult> try_receive();

 private:
  std::shared_ptr<detail::PresentMonBox> box_;
};

// The first installed PresentMon under the program-files folder.
std::optional<std::filesystem::path> find_presentmon(const std::optional<std::filesystem::path>& program_files);

// The tool's arguments for one 3 s run on a game.
std::vector<std::string> presentmon_arguments(uint32_t game_pid, uint32_t own_pid);

// A run that outlasts its 3 s by 5 s, or whose output passes 16 MiB, is ended and gives nothing.
inline constexpr platform::RunLimits presentmon_limits{std::chrono::seconds(3 + 5), 16u << 20};

// One run: records the game, parses the output and sends exactly one result.
void presentmon_thread(platform::Perf& perf, std::filesystem::path exe, uint32_t game_pid, uint32_t own_pid,
                       PresentMonSender results);

// The average frame rate of the swap chain that presented most often; none when the output has
// no usable header, too few frames, or a kept row without a swap chain.
std::optional<uint32_t> parse_presentmon_csv(std::string_view text);

// When the sampler starts runs and which frame rate they leave it with.
class PresentMonSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PresentMonSchedule(Clock::time_point now) : next_run_(now) {}

  // One sampler cycle for game `pid` (0: none), with the result waiting on the channel if any.
  // True when a run for `pid` is to be started now.
  bool cycle(uint32_t pid, bool kernel_gave_fps, std::optional<PresentMonResult> waiting, Clock::time_point now);
  std::optional<uint32_t> fps() const { return fps_; }
  // A rate from the kernel wins; one from the tool is shown only while the kernel gives none.
  void drop_fps() { fps_.reset(); }

 private:
  bool start_if_due(Clock::time_point now);

  uint32_t pid_ = 0;
  Clock::time_point next_run_;
  std::optional<uint32_t> fps_;
  bool in_flight_ = false;
};

}  // namespace orvane
