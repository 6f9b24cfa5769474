// Builds a fixture /proc of 1,000 processes with 20 open files each, 200 DRM clients among them
// (40 of them held by two processes), then measures the CPU time per sample of:
//  - a straightforward full scan: every open file of every process resolved, every DRM file's
//    fdinfo read, with the standard library's file system calls;
//  - the engine usage walking all of /proc at every sample;
//  - the engine usage as the sampler runs it: a full walk every 5 s, the known clients between.
// Samples are one (fake) second apart. Rounds are interleaved; medians are printed. Then it
// checks that all three give the same reading, and how long a new client takes to be found.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "metrics/gpu.h"
#include "platform/gpu_linux.h"

namespace fs = std::filesystem;
using orvane::platform::DrmEngineUsage;
using orvane::platform::GpuEngineItem;
using orvane::platform::GpuEngineQuery;
using Clock = DrmEngineUsage::Clock;

namespace {

constexpr int processes = 1000;
constexpr int files_per_process = 20;
constexpr int clients = 200;
constexpr int shared_clients = 40;
constexpr int samples_per_round = 20;
constexpr int rounds = 9;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::trunc) << text; }

std::string fdinfo(int client, uint64_t gfx_us, uint64_t compute_us) {
  return "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t1093\ndrm-driver:\tamdgpu\n"
         "drm-client-id:\t" + std::to_string(client) +
         "\ndrm-pdev:\t0000:03:00.0\ndrm-engine-gfx:\t" + std::to_string(gfx_us * 1'000) +
         " ns\ndrm-engine-compute:\t" + std::to_string(compute_us * 1'000) +
         " ns\ndrm-engine-dma:\t0 ns\ndrm-engine-dec:\t0 ns\ndrm-engine-enc:\t0 ns\n"
         "drm-memory-vram:\t1024 KiB\ndrm-memory-gtt:\t2048 KiB\ndrm-memory-cpu:\t0 KiB\n"
         "amd-memory-visible-vram:\t0 KiB\n";
}

struct Fixture {
  fs::path root;
  std::vector<std::pair<int, int>> drm_files;  // (pid, fd) per DRM file, client = index % clients
  int client_of(std::size_t i) const { return static_cast<int>(i % clients) + 1; }

  explicit Fixture(fs::path r) : root(std::move(r)) {
    const char* others[] = {"/dev/null", "socket:[48213]", "pipe:[48214]", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                            "/home/user/.cache/game/shader.bin", "anon_inode:[eventfd]"};
    // Every fifth process holds a DRM file; the first 40 clients are also held by a second one.
    std::vector<int> holders;
    for (int p = 0; p < processes && static_cast<int>(holders.size()) < clients; p += 5) holders.push_back(p);
    for (int i = 0; i < shared_clients; ++i) holders.push_back(holders[i] + 1);
    for (int p = 0; p < processes; ++p) {
      const auto dir = root / "proc" / std::to_string(1000 + p);
      fs::create_directories(dir / "fd");
      fs::create_directories(dir / "fdinfo");
      for (int fd = 0; fd < files_per_process; ++fd) {
        fs::create_symlink(others[(p + fd) % 6], dir / "fd" / std::to_string(fd));
        write(dir / "fdinfo" / std::to_string(fd), "pos:\t0\nflags:\t02\nmnt_id:\t15\nino:\t" + std::to_string(fd) + "\n");
      }
    }
    for (std::size_t i = 0; i < holders.size(); ++i) {
      const int pid = 1000 + holders[i], fd = 7;
      const auto dir = root / "proc" / std::to_string(pid);
      fs::remove(dir / "fd/7");
      fs::create_symlink("/dev/dri/renderD128", dir / "fd/7");
      drm_files.emplace_back(pid, fd);
    }
    set_busy(0);
  }
  // Client n's engines at `second`: gfx busy (n % 10) / 10 % of the time, compute 0.1 %; in all
  // 90 % and 20 % (the shared clients count once).
  void set_busy(int second) {
    for (std::size_t i = 0; i < drm_files.size(); ++i) {
      const int c = client_of(i);
      write(root / "proc" / std::to_string(drm_files[i].first) / "fdinfo" / std::to_string(drm_files[i].second),
            fdinfo(c, static_cast<uint64_t>(second) * 1000 * (c % 10), static_cast<uint64_t>(second) * 1000));
    }
  }
};

// The straightforward full scan, at every sample.
struct FullScan : GpuEngineQuery {
  fs::path proc;
  std::function<Clock::time_point()> now;
  Clock::time_point previous;
  std::map<std::pair<std::string, std::string>, std::map<std::string, uint64_t>> before;

  FullScan(fs::path root, std::function<Clock::time_point()> n) : proc(root / "proc"), now(std::move(n)) {
    previous = now();
    before = scan();
  }
  std::map<std::pair<std::string, std::string>, std::map<std::string, uint64_t>> scan() {
    std::map<std::pair<std::string, std::string>, std::map<std::string, uint64_t>> found;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator(proc, ec)) {
      const auto name = process.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      std::error_code fd_ec;
      for (const auto& file : fs::directory_iterator(process.path() / "fd", fd_ec)) {
        std::error_code link_ec;
        const auto target = fs::read_symlink(file.path(), link_ec).string();
        if (link_ec || !target.starts_with("/dev/dri/")) continue;
        std::ifstream in(process.path() / "fdinfo" / file.path().filename());
        std::string line, driver, id;
        std::map<std::string, uint64_t> engines;
        while (std::getline(in, line)) {
          const auto colon = line.find(':');
          if (colon == std::string::npos) continue;
          const auto key = line.substr(0, colon);
          auto value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(" \t"));
          if (key == "drm-driver") driver = value;
          if (key == "drm-client-id") id = value;
          if (key.starts_with("drm-engine-") && !key.starts_with("drm-engine-capacity-") && value.ends_with(" ns"))
            engines[key.substr(11)] = std::stoull(value);
        }
        if (!driver.empty() && !id.empty()) found.emplace(std::pair{driver, id}, std::move(engines));
      }
    }
    return found;
  }
  std::optional<std::vector<GpuEngineItem>> sample() override {
    const auto t = now();
    const double elapsed = std::chrono::duration<double, std::nano>(t - previous).count();
    previous = t;
    auto found = scan();
    std::vector<GpuEngineItem> items;
    for (const auto& [client, engines] : found) {
      auto old = before.find(client);
      if (old == before.end() || elapsed <= 0) continue;
      for (const auto& [engine, ns] : engines) {
        auto was = old->second.find(engine);
        if (was == old->second.end()) continue;
        const double growth = ns > was->second ? static_cast<double>(ns - was->second) : 0;
        items.push_back({"drm_luid_" + client.first + "/" + engine, growth * 100 / elapsed});
      }
    }
    before = std::move(found);
    return items;
  }
};

struct FakeClock {
  Clock::time_point at = Clock::time_point{} + std::chrono::hours(1);
  std::function<Clock::time_point()> fn() {
    return [this] { return at; };
  }
};

std::unique_ptr<DrmEngineUsage> open_usage(const fs::path& root, FakeClock& clock, Clock::duration interval) {
  DrmEngineUsage::Options options;
  options.root = root;
  options.now = clock.fn();
  options.full_scan_interval = interval;
  return DrmEngineUsage::open(std::move(options));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::random_device rd;
  const fs::path root = fs::temp_directory_path() / ("gpu-engine-bench-" + std::to_string(rd()));
  std::printf("building the fixture under %s ...\n", root.c_str());
  Fixture fixture(root);

  FakeClock full_clock, every_clock, usage_clock;
  FullScan full(root, full_clock.fn());
  auto every = open_usage(root, every_clock, Clock::duration::zero());
  auto usage = open_usage(root, usage_clock, orvane::platform::drm_full_scan_interval);
  if (!every || !usage) {
    std::fprintf(stderr, "could not open the fixture\n");
    return 1;
  }
  struct Method {
    const char* name;
    GpuEngineQuery* query;
    FakeClock* clock;
    std::vector<double> per_sample_ms;
  } methods[] = {{"straightforward full scan", &full, &full_clock, {}},
                 {"own walk at every sample", every.get(), &every_clock, {}},
                 {"full walk every 5 s", usage.get(), &usage_clock, {}}};
  for (int round = 0; round < rounds; ++round) {
    for (auto& m : methods) {
      const double start = cpu_seconds();
      for (int i = 0; i < samples_per_round; ++i) {
        m.clock->at += std::chrono::seconds(1);
        m.query->sample();
      }
      m.per_sample_ms.push_back((cpu_seconds() - start) * 1000 / samples_per_round);
    }
  }

  // One second of work on every client: all three must read the same.
  fixture.set_busy(1);
  std::vector<std::optional<uint32_t>> readings;
  for (auto& m : methods) {
    m.clock->at += std::chrono::seconds(1);
    auto items = m.query->sample();
    readings.push_back(items ? orvane::max_gpu_usage(*items) : std::nullopt);
  }

  // A new client right after a full walk: seconds until it is known.
  FakeClock pickup_clock;
  auto pickup = open_usage(root, pickup_clock, orvane::platform::drm_full_scan_interval);
  const auto known = pickup->known_clients();
  const auto dir = root / "proc/99999";
  fs::create_directories(dir / "fd");
  fs::create_directories(dir / "fdinfo");
  fs::create_symlink("/dev/dri/card0", dir / "fd/3");
  write(dir / "fdinfo/3", fdinfo(5000, 0, 0));
  int found_after = 0;
  for (int second = 1; second <= 30 && !found_after; ++second) {
    pickup_clock.at += std::chrono::seconds(1);
    pickup->sample();
    if (pickup->known_clients() > known) found_after = second;
  }

  std::error_code ec;
  fs::remove_all(root, ec);

  // This machine's own /proc, for scale: a full walk at every sample, real clock.
  std::vector<double> real_ms;
  if (auto real = DrmEngineUsage::open({"/", {}, Clock::duration::zero()})) {
    for (int i = 0; i < 9; ++i) {
      const double start = cpu_seconds();
      real->sample();
      real_ms.push_back((cpu_seconds() - start) * 1000);
    }
  }

  std::printf("fixture: %d processes x %d open files, %d DRM clients in %zu DRM files\n", processes,
              files_per_process, clients, fixture.drm_files.size());
  std::printf("CPU time per sample, median of %d rounds of %d samples at 1 s:\n", rounds, samples_per_round);
  for (const auto& m : methods) std::printf("  %-28s %8.3f ms\n", m.name, median(m.per_sample_ms));
  const double base = median(methods[0].per_sample_ms);
  std::printf("ratio to the straightforward full scan: own walk at every sample %.3f, full walk every 5 s %.3f (goal <= 0.2)\n",
              median(methods[1].per_sample_ms) / base, median(methods[2].per_sample_ms) / base);
  std::printf("ratio of full walk every 5 s to own walk at every sample: %.3f\n",
              median(methods[2].per_sample_ms) / median(methods[1].per_sample_ms));
  std::printf("reading after one busy second: full scan %s, own walk %s, every 5 s %s\n",
              readings[0] ? std::to_string(*readings[0]).c_str() : "null",
              readings[1] ? std::to_string(*readings[1]).c_str() : "null",
              readings[2] ? std::to_string(*readings[2]).c_str() : "null");
  std::printf("a new client found after %d s of samples (goal <= 5 s)\n", found_after);
  if (!real_ms.empty()) std::printf("this machine's /proc, full walk: %.3f ms per sample\n", median(real_ms));
  return readings[0] == readings[1] && readings[1] == readings[2] ? 0 : 1;
}
