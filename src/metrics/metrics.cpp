/*
 * Samples the machine once per period and sends the overlay page the frame rate, CPU load, GPU
 * load and GPU temperature as a script call. start_metrics puts metrics_thread into the shared
 * slot and stop_metrics ends it. In the loop NVIDIA's library goes before the engine counters, the
 * graphics kernel supplies a missing temperature, and PresentMon runs on detached threads stand in
 * when the kernel has no frame rate.
 */
#include "metrics/metrics.h"

#include "games/detect.h"
#include "metrics/gpu.h"
#include "metrics/kernel_stats.h"
#include "metrics/presentmon.h"
#include "platform/facilities.h"
#include "support/threads.h"

namespace orvane {

WorkerSlot metrics_slot;

std::string to_json(const MetricsSample& sample) {
  nlohmann::json values = nlohmann::json::array();
  // The page tells the figures apart by position alone, so this order is fixed and a missing
  // figure is sent as null: [60,12,null,null].
  for (const auto& v : {sample.fps, sample.cpu, sample.gpu, sample.gpu_temperature}) {
    if (v)
      values.push_back(*v);
    else
      values.push_back(nullptr);
  }
  return values.dump();
}

// With ?. the call does nothing, rather than throw, as long as the page has not defined sample.
std::string sample_script(const MetricsSample& sample) { return "window.sample?.(" + to_json(sample) + ")"; }

void CpuMeter::renew(const std::optional<platform::SystemTimes>& now) {
  valid_ = now.has_value();
  if (!now) return;  // a failed reading keeps the old figures but no longer counts as a baseline
  total_ = now->kernel + now->user;
  idle_ = now->idle;
}

// Gives the load since the previous reading. If total time grew by 200 and idle time by 150, busy
// is 50 and the load 25. A total that did not grow gives none, which also keeps the division from
// zero. After a failed reading the next one gives none as well, because it only renews the
// baseline.
std::optional<uint32_t> CpuMeter::read(const std::optional<platform::SystemTimes>& now) {
  std::optional<uint32_t> load;
  if (now && valid_) {
    const uint64_t total = now->kernel + now->user;
    if (total > total_) {
      const uint64_t delta_total = total - total_;
      const uint64_t delta_idle = now->idle > idle_ ? now->idle - idle_ : 0;
      const uint64_t busy = delta_total > delta_idle ? delta_total - delta_idle : 0;
      // Deltas of one period are small enough that the product cannot overflow.
      load = static_cast<uint32_t>(busy * 100 / delta_total);
    }
  }
  renew(now);
  return load;
}

namespace {

std::optional<platform::SystemTimes> read_times(platform::Perf* perf) {
  if (!perf) return std::nullopt;
  return perf->system_times();
}

}  // namespace

void metrics_thread(MetricsSources sources, StopReceiver stop, std::shared_ptr<shell::Window> overlay,
                    std::chrono::nanoseconds period) {
  // The first baseline is taken before the loop, so the first pass already has a difference to
  // work with.
  CpuMeter cpu(read_times(sources.perf));
  std::unique_ptr<platform::NvmlGpu> nvml = sources.perf ? sources.perf->load_nvml() : nullptr;
  // With NVIDIA's library the engine counters are never opened.
  std::unique_ptr<platform::GpuEngineQuery> engines =
      sources.perf && !nvml ? sources.perf->open_gpu_engine_query() : nullptr;
  KernelStatsState kernel_state;
  std::unique_ptr<platform::GraphicsKernel> kernel = sources.perf ? sources.perf->open_graphics_kernel() : nullptr;
  const auto presentmon = sources.perf ? find_presentmon(sources.perf->program_files()) : std::nullopt;
  const uint32_t own_pid = sources.processes ? sources.processes->current_pid() : 0;
  PresentMonReceiver results;
  // Each PresentMon run gets a copy of this sender, so the results of separate runs arrive at the
  // one receiver.
  const PresentMonSender results_sender = results.sender();
  PresentMonSchedule schedule(PresentMonSchedule::Clock::now());
  std::string previous_title;
  for (;;) {
    // Waiting comes first so that the first CPU figure spans a period, and the stop request is
    // noticed in the wait itself.
    if (stop.wait_for(period) == WaitResult::stopped) return;

    MetricsSample sample;
    sample.cpu = cpu.read(read_times(sources.perf));
    if (nvml) {
      sample.gpu = nvml_load(*nvml);
      sample.gpu_temperature = nvml_temperature(*nvml);
    } else if (engines) {
      sample.gpu = sample_gpu_engine_usage(*engines);
    }

    GameProcess game;
    if (sources.processes) {
      if (auto found = detect_game_process(*sources.processes, previous_title)) game = *found;
    }
    // Copied out because game ends with this pass, while the next pass hands the title to
    // detect_game_process.
    previous_title = std::string(game.title);

    KernelStatsReading from_kernel;
    if (sample.gpu_temperature && game.pid == 0) {
      // Nothing to ask the kernel for; the next game starts from a fresh state.
      kernel_state = KernelStatsState{};
    } else {
      // The kernel is asked for a temperature only when NVIDIA's library gave none.
      from_kernel = sample_d3dkmt(kernel.get(), kernel_state, game.pid, !sample.gpu_temperature);
    }

    if (presentmon && schedule.cycle(game.pid, from_kernel.fps.has_value(), results.try_receive(),
                                     PresentMonSchedule::Clock::now())) {
      // The closure has its own path and sender but only a raw pointer to Perf, which must
      // therefore outlive the detached thread even after the sampler has stopped. It is not null
      // here, since presentmon is found only through it.
      auto started = start_detached([perf = sources.perf, exe = *presentmon, pid = game.pid, own_pid,
                                     results = results_sender]() mutable {
        presentmon_thread(*perf, std::move(exe), pid, own_pid, std::move(results));
      });
      if (!started) return;  // no thread for the run: that failure ends the sampler's own work
    }
    sample.fps = from_kernel.fps ? from_kernel.fps : schedule.fps();
    if (!sample.gpu_temperature) sample.gpu_temperature = from_kernel.temperature;

    // A script that cannot be delivered ends the sampler.
    if (!overlay->eval(sample_script(sample))) return;
    // A kernel frame rate supersedes the PresentMon figure, which is dropped so that a later pass
    // without a kernel rate does not show an old value.
    if (from_kernel.fps) schedule.drop_fps();
  }
}

std::expected<void, std::string> start_metrics(shell::App& app, std::shared_ptr<shell::Window> overlay) {
  return start_metrics(app, std::move(overlay), metrics_period);
}

std::expected<void, std::string> start_metrics(shell::App& app, std::shared_ptr<shell::Window> overlay,
                                               std::chrono::nanoseconds period) {
  // One hold covers both the check and the replacement below, so they act on the same state of the
  // slot.
  auto slot = metrics_slot.hold();
  // Even a sampler that has ended on its own keeps the slot until stop_metrics.
  if (slot.filled()) return {};
  auto& facilities = app.facilities();
  MetricsSources sources{facilities.perf.get(), facilities.processes.get()};
  // The closure takes over the overlay pointer, but sources holds raw pointers into the app's
  // facilities, which must outlive the sampler.
  return slot.replace(facilities.threads, [sources, overlay = std::move(overlay), period](StopReceiver stop) mutable {
    metrics_thread(sources, std::move(stop), std::move(overlay), period);
  });
}

void stop_metrics() { metrics_slot.stop(); }

}  // namespace orvane
