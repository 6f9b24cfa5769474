// The key poller's own CPU time over a run, as a share of one core, beside a loop that only waits
// 16 ms per cycle on the same kind of stop channel. Usage: voice_keys_bench [seconds] (default 60).
// Needs an X display; run it under xvfb-run.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/voice_keys.h"
#include "platform/input.h"

namespace {

using namespace orvane;

// Counts cycles without changing what the poller reads.
struct CountingKeys : platform::KeyReader {
  explicit CountingKeys(std::unique_ptr<platform::KeyReader> k, std::atomic<long>& c) : inner(std::move(k)), cycles(c) {}
  uint64_t foreground_window() override {
    cycles.fetch_add(1, std::memory_order_relaxed);
    return inner->foreground_window();
  }
  bool key_down(uint32_t code) override { return inner->key_down(code); }
  std::unique_ptr<platform::KeyReader> inner;
  std::atomic<long>& cycles;
};

struct NoChannel : shell::PageChannel {
  uint32_t id() const override { return 1; }
  bool send_json(std::string_view) override { return true; }
  bool send_bytes(std::span<const uint8_t>) override { return true; }
};

double cpu_seconds(std::thread& t) {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds]\n", argv[0]);
    return 2;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "voice_keys_bench needs an X display (run it under xvfb-run)\n");
    return 2;
  }

  std::atomic<long> poller_cycles = 0, empty_cycles = 0;
  auto input = platform::make_input();
  // Not in front (no window is ours) and a push-to-talk key: the cycle with the most reads.
  auto keys = std::make_unique<CountingKeys>(input->open(), poller_cycles);
  auto [poller_stop, poller_receiver] = make_stop_channel();
  auto [empty_stop, empty_receiver] = make_stop_channel();

  std::thread poller(voice_keys_thread, std::move(poller_receiver), std::make_unique<NoChannel>(), uint64_t{1},
                     uint32_t{'A'}, std::move(keys));
  std::thread empty([&, r = std::move(empty_receiver)]() mutable {
    while (r.wait_for(voice_keys_period) == WaitResult::timeout) empty_cycles.fetch_add(1, std::memory_order_relaxed);
  });

  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double poller_cpu = cpu_seconds(poller);
  const double empty_cpu = cpu_seconds(empty);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  { auto stop = std::move(poller_stop); }
  { auto stop = std::move(empty_stop); }
  poller.join();
  empty.join();

  const double poller_share = 100.0 * poller_cpu / wall;
  const double empty_share = 100.0 * empty_cpu / wall;
  std::printf("run:          %.1f s\n", wall);
  std::printf("poller:       %.4f s CPU, %.4f%% of one core, %ld cycles, %.2f us per cycle\n", poller_cpu, poller_share,
              poller_cycles.load(), 1e6 * poller_cpu / static_cast<double>(std::max(1L, poller_cycles.load())));
  std::printf("empty loop:   %.4f s CPU, %.4f%% of one core, %ld cycles, %.2f us per cycle\n", empty_cpu, empty_share,
              empty_cycles.load(), 1e6 * empty_cpu / static_cast<double>(std::max(1L, empty_cycles.load())));
  std::printf("ratio:        %.2f (goal: at most 1.50)\n", empty_cpu > 0 ? poller_cpu / empty_cpu : 0.0);
  return 0;
}
