#pragma once
// GPU load and temperature from the Linux kernel: the DRM clients' usage statistics in
// /proc/<pid>/fdinfo, the GPUs' hwmon sensors and amdgpu's busy figure under /sys/class/drm.
// Each takes the root of the file tree ("/" on a real machine) so that tests can give a fixture.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/perf.h"

namespace orvane::platform {

// No file larger than this is read; at most this many DRM fdinfo entries are read per sample.
inline constexpr std::size_t max_gpu_file_size = 64 * 1024;
inline constexpr std::size_t max_drm_clients = 4096;
// A client that appears is found by the next full walk of /proc; in between only the known
// clients are read.
inline constexpr std::chrono::seconds drm_full_scan_interval{5};

struct DrmEngineTime {
  std::string_view name;
  uint64_t busy_ns = 0;
  uint32_t capacity = 1;  // engines of this kind that the busy time covers
};

// One DRM file's fdinfo: its client and the busy time of each engine so far.
struct DrmFdinfo {
  std::string_view driver, pdev;
  uint64_t client_id = 0;
  std::vector<DrmEngineTime> engines;
};

// False unless the text names a driver and a client id. Views point into `text`; `out.engines`
// keeps its storage between calls.
bool parse_drm_fdinfo(std::string_view text, DrmFdinfo& out);

// The busiest engine's load from the DRM clients of every process the user can read. Each
// sample reports, per client and engine, the busy time's growth since the previous sample as a
// share of the elapsed time; max_gpu_usage adds them up per engine.
class DrmEngineUsage final : public GpuEngineQuery {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::filesystem::path root = "/";
    std::function<Clock::time_point()> now;  // the steady clock when empty
    Clock::duration full_scan_interval = drm_full_scan_interval;
    // Whether a process's open-file directory stays open between walks; off, every walk opens
    // each one afresh.
    bool keep_directories = true;
  };
  // None when <root>/proc cannot be opened. Takes the first reading, against which the first
  // sample measures.
  static std::unique_ptr<DrmEngineUsage> open(Options options);
  ~DrmEngineUsage() override;
  DrmEngineUsage(const DrmEngineUsage&) = delete;
  DrmEngineUsage& operator=(const DrmEngineUsage&) = delete;

  // An empty list when no client was read at both this sample and the one before.
  std::optional<std::vector<GpuEngineItem>> sample() override;
  std::size_t known_clients() const { return clients_.size(); }
  // Processes whose open-file directory stays open between walks.
  std::size_t kept_directories() const { return fd_dirs_.size(); }

 private:
  struct Location {
    int pid, fd;
  };
  struct Engine {
    std::string name;
    uint64_t busy_ns;
  };
  struct Client {
    std::vector<Location> locations;  // where its file is open, the one that last worked first
    std::vector<Engine> engines;  // as read at generation `read_at`
    uint64_t read_at = 0;
  };
  struct ClientKey {
    std::string driver;
    uint64_t client_id;
  };
  // A key to look up with, pointing into a reading.
  struct ClientRef {
    std::string_view driver;
    uint64_t client_id;
  };
  struct KeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, uint64_t>(a.driver, a.client_id) <
             std::pair<std::string_view, uint64_t>(b.driver, b.client_id);
    }
  };
  // One sample's walk: what it has read so far and the items it found.
  struct Pass {
    double elapsed_ns = 0;
    std::size_t reads = 0;  // fdinfo entries read
    std::vector<GpuEngineItem> items;
  };

  // A process's open-file directory, kept open between walks: the walk that last listed it.
  struct FdDir {
    int fd;
    uint64_t walk;
  };

  DrmEngineUsage(Options options, int proc_fd);
  void full_scan(Pass& pass);
  void scan_process(int pid, Pass& pass);
  // Reads the DRM files among the entries of `dir`; false when its listing failed.
  bool scan_fds(int dir, int pid, bool& listed_any, Pass& pass);
  // The open-file directory of `pid` that a walk just opened, kept where the budget allows.
  void keep_fd_dir(int pid, int dir);
  void read_known(Pass& pass);
  // One fdinfo entry; none when it is gone, unreadable or not a DRM client. Its views point into
  // the file buffer, so they last until the next read.
  std::optional<DrmFdinfo> read_fdinfo(int pid, int fd, Pass& pass);
  // Takes the reading as the client's of this sample, unless it already has one; the growth
  // since the previous sample, per engine.
  std::vector<GpuEngineItem> record(Client& client, const DrmFdinfo& reading, double elapsed_ns);

  Options options_;
  int proc_fd_;
  std::unique_ptr<char[]> buffer_;  // file contents
  std::unique_ptr<char[]> proc_entries_, fd_entries_;
  std::map<ClientKey, Client, KeyLess> clients_;
  std::unordered_map<int, FdDir> fd_dirs_;
  std::size_t fd_dir_capacity_ = 0;
  uint64_t walk_ = 0;
  uint64_t generation_ = 0;
  Clock::time_point previous_, last_full_scan_;
};

// The DRM engine usage; where it yields nothing, the busy percentage of the first GPU that has
// one (amdgpu). None when neither can be had.
std::unique_ptr<GpuEngineQuery> open_linux_gpu_load(const std::filesystem::path& root = "/",
                                                    std::function<DrmEngineUsage::Clock::time_point()> now = {});

// Each GPU under <root>/sys/class/drm that has a hwmon sensor, in card order and at most 16, as
// one adapter whose temperature is that of its first sensor in tenths of a degree. They give no
// presented frames. None when no GPU has a sensor.
std::unique_ptr<GraphicsKernel> open_linux_gpu_sensors(const std::filesystem::path& root = "/");

}  // namespace orvane::platform
