/*
 * Supplies GPU load and temperature from numbered entries under sys/class/drm. The open functions
 * look up the cards once and store the paths they found; later samples only read those files
 * again. Load comes from the DRM clients first, with a card's busy percentage as the fallback,
 * while temperatures are served through the GraphicsKernel interface with an index into the stored
 * sensors as the adapter handle.
 */
#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/gpu_linux.h"
#include "platform/small_files_linux.h"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

// As many adapters as the graphics kernel's enumeration has room for.
constexpr std::size_t max_adapters = 16;

// N of a name "<prefix>N<suffix>".
std::optional<unsigned> numbered(const std::string& name, std::string_view prefix, std::string_view suffix) {
  std::string_view s = name;
  // The length test demands at least one character for N and keeps prefix and suffix from
  // overlapping.
  if (!s.starts_with(prefix) || !s.ends_with(suffix) || s.size() <= prefix.size() + suffix.size()) return std::nullopt;
  s = s.substr(prefix.size(), s.size() - prefix.size() - suffix.size());
  unsigned n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // All of the middle must be digits that fit: "card0-DP-1" stops at the dash and is rejected, as
  // is a number too large for unsigned.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

// The entries of `dir` named "<prefix>N<suffix>", by N.
std::vector<std::pair<unsigned, fs::path>> numbered_entries(const fs::path& dir, std::string_view prefix,
                                                            std::string_view suffix) {
  std::vector<std::pair<unsigned, fs::path>> found;
  std::error_code ec;
  // The error_code overloads keep this from throwing. A directory that can't be opened gives an
  // empty list, and an error midway ends the walk with what was found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto n = numbered(it->path().filename().string(), prefix, suffix)) found.emplace_back(*n, it->path());
  }
  // Sorting by the number puts card2 before card10, which sorting by name would not.
  std::ranges::sort(found);
  return found;
}

// The GPUs: /sys/class/drm/cardN, by N (their connectors, "cardN-...", are not GPUs).
std::vector<std::pair<unsigned, fs::path>> cards(const fs::path& root) {
  return numbered_entries(root / "sys/class/drm", "card", "");
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Holds at least one of the two sources when open_linux_gpu_load returns it. Each sample prefers a
// non-empty DRM result and reads busy_file otherwise.
struct LinuxGpuLoad : GpuEngineQuery {
  std::unique_ptr<DrmEngineUsage> drm;
  std::optional<fs::path> busy_file;
  std::unique_ptr<char[]> buffer{new char[max_gpu_file_size + 1]};

  std::optional<std::vector<GpuEngineItem>> sample() override {
    std::optional<std::vector<GpuEngineItem>> items;
    if (drm) items = drm->sample();  // every cycle, so that its baseline stays a second old
    if ((items && !items->empty()) || !busy_file) return items;
    auto text = read_small_file(busy_file->c_str(), buffer.get(), max_gpu_file_size);
    auto percent = text ? parse_decimal(*text) : std::nullopt;
    // An unreadable or out-of-range figure falls back to the DRM result, which may be an empty
    // list or none. A file saying 37 gives a single item of 37.0, named after its path.
    if (!percent || *percent < 0 || *percent > 100) return items;
    return std::vector<GpuEngineItem>{GpuEngineItem::of_engine(busy_file->string(), static_cast<double>(*percent))};
  }
};

// The sensors are filled before the object is handed out and not changed afterwards, so an
// adapter's handle stays a valid index into them.
struct LinuxGpuSensors : GraphicsKernel {
  std::vector<std::pair<unsigned, fs::path>> sensors;  // card number, temperature file
  std::unique_ptr<char[]> buffer{new char[max_gpu_file_size + 1]};

  std::optional<std::vector<KernelAdapter>> enum_adapters() override {
    std::vector<KernelAdapter> adapters;
    for (uint32_t i = 0; i < sensors.size(); ++i) adapters.push_back({i, sensors[i].first, 0});
    return adapters;
  }
  std::optional<uint32_t> adapter_temperature(const KernelAdapter& adapter) override {
    if (adapter.handle >= sensors.size()) return std::nullopt;
    auto text = read_small_file(sensors[adapter.handle].second.c_str(), buffer.get(), max_gpu_file_size);
    auto millidegrees = text ? parse_decimal(*text) : std::nullopt;
    if (!millidegrees) return std::nullopt;
    // Tenths, cut rather than rounded: rounding the tenths to whole degrees then rounds right.
    if (*millidegrees <= 0) return 0u;
    // 45499 millidegrees become 454 tenths, which round to 45 degrees; rounding to 455 first would
    // have given 46. The cap keeps a huge reading from wrapping in the cast.
    return static_cast<uint32_t>(std::min<int64_t>(*millidegrees / 100, UINT32_MAX));
  }
  void close_adapter(const KernelAdapter&) override {}
  // No process is really opened: the handle is a dummy 0, closing does nothing, and present_counts
  // has no figures to give.
  uint64_t open_process(uint32_t) override { return 0; }
  void close_process(uint64_t) override {}
  std::optional<PresentCounts> present_counts(const KernelAdapter&, uint64_t, uint32_t) override {
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<GpuEngineQuery> open_linux_gpu_load(const fs::path& root,
                                                    std::function<DrmEngineUsage::Clock::time_point()> now) {
  auto load = std::make_unique<LinuxGpuLoad>();
  for (const auto& [n, card] : cards(root)) {
    // Only the file's presence is checked here. Its content is read at each sample, so a card
    // whose file fails later is not replaced by the next one.
    if (is_file(card / "device/gpu_busy_percent")) {
      load->busy_file = card / "device/gpu_busy_percent";
      break;
    }
  }
  DrmEngineUsage::Options options;
  options.root = root;
  options.now = std::move(now);
  load->drm = DrmEngineUsage::open(std::move(options));
  if (!load->drm && !load->busy_file) return nullptr;
  return load;
}

std::unique_ptr<GraphicsKernel> open_linux_gpu_sensors(const fs::path& root) {
  auto gpus = std::make_unique<LinuxGpuSensors>();
  for (const auto& [n, card] : cards(root)) {
    // Counts the sensors found, not the cards seen, so cards without a sensor don't use up the
    // limit.
    if (gpus->sensors.size() >= max_adapters) break;
    for (const auto& [h, hwmon] : numbered_entries(card / "device/hwmon", "hwmon", "")) {
      auto temps = numbered_entries(hwmon, "temp", "_input");
      // The list is ordered by N, so temp1_input wins over temp2_input unless it is not a regular
      // file.
      auto first = std::ranges::find_if(temps, [](const auto& t) { return is_file(t.second); });
      if (first != temps.end()) {
        gpus->sensors.emplace_back(n, first->second);
        // Leaves only the hwmon loop: each card contributes one adapter at most, and the search
        // goes on with the next card.
        break;
      }
    }
  }
  if (gpus->sensors.empty()) return nullptr;
  return gpus;
}

}  // namespace orvane::platform
