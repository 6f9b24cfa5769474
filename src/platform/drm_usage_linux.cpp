#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/gpu_linux.h"
#include "platform/small_files_linux.h"
#include "support/trim.h"

namespace orvane::platform {

namespace {

constexpr std::size_t max_engines = 64;    // per client
constexpr std::size_t max_locations = 4;   // open files remembered per client
constexpr std::size_t entries_size = 32 * 1024;

std::optional<uint64_t> parse_unsigned(std::string_view s, std::string_view* rest = nullptr) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end == s.data()) return std::nullopt;
  const std::string_view after(end, static_cast<std::size_t>(s.data() + s.size() - end));
  if (rest)
    *rest = after;
  else if (!after.empty())
    return std::nullopt;
  return v;
}

// A directory entry's name as a non-negative int: process ids and file descriptors.
std::optional<int> numeric_name(const char* name) {
  int v = 0;
  const char* end = name + std::strlen(name);
  auto [p, ec] = std::from_chars(name, end, v);
  if (ec != std::errc() || p != end || p == name || name[0] == '-' || name[0] == '+') return std::nullopt;
  return v;
}

// Calls `each` with the name of every entry of the open directory `dir`. /proc fills a listing
// until the next entry would not fit, so a read that left room for the longest entry ends it
// without the empty read that would confirm the end.
constexpr std::size_t max_entry_size = 512;  // above a record with a 255-byte name
template <class Each>
bool for_each_entry(int dir, char* buffer, std::size_t size, Each&& each) {
  for (;;) {
    ssize_t n = getdents64(dir, buffer, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      auto* entry = reinterpret_cast<dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (!each(entry->d_name)) return true;
    }
    if (static_cast<std::size_t>(n) + max_entry_size <= size) return true;
  }
}

// Kept directories go above the numbers that select() can handle, as the process list keeps its
// files, and take at most a quarter of what the limit leaves above them.
constexpr int first_kept_fd = 1024;
constexpr std::size_t max_kept_dirs = 8192;

std::size_t kept_dir_capacity() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return max_kept_dirs;
  if (limit.rlim_cur <= first_kept_fd) return 0;
  return std::min<std::size_t>((limit.rlim_cur - first_kept_fd) / 4, max_kept_dirs);
}

void append(std::vector<GpuEngineItem>& to, std::vector<GpuEngineItem>&& items) {
  if (to.empty()) {
    to = std::move(items);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

}  // namespace

bool parse_drm_fdinfo(std::string_view text, DrmFdinfo& out) {
  out.driver = out.pdev = {};
  out.client_id = 0;
  out.engines.clear();
  bool have_id = false;
  struct Capacity {
    std::string_view name;
    uint32_t value;
  };
  Capacity capacities[max_engines];
  std::size_t capacity_count = 0;
  constexpr std::string_view engine_prefix = "drm-engine-", capacity_prefix = "drm-engine-capacity-";
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon), value = trim(line.substr(colon + 1));
    if (key == "drm-driver") {
      out.driver = value;
    } else if (key == "drm-client-id") {
      if (auto id = parse_unsigned(value)) {
        out.client_id = *id;
        have_id = true;
      }
    } else if (key == "drm-pdev") {
      out.pdev = value;
    } else if (key.starts_with(capacity_prefix)) {
      auto n = parse_unsigned(value);
      if (n && *n >= 1 && *n <= UINT32_MAX && capacity_count < max_engines)
        capacities[capacity_count++] = {key.substr(capacity_prefix.size()), static_cast<uint32_t>(*n)};
    } else if (key.starts_with(engine_prefix)) {
      const std::string_view name = key.substr(engine_prefix.size());
      std::string_view unit;
      auto ns = parse_unsigned(value, &unit);
      if (name.empty() || !ns || trim(unit) != "ns" || out.engines.size() >= max_engines) continue;
      if (std::ranges::any_of(out.engines, [&](const DrmEngineTime& e) { return e.name == name; })) continue;
      out.engines.push_back({name, *ns, 1});
    }
  }
  for (std::size_t i = 0; i < capacity_count; ++i) {
    for (auto& engine : out.engines)
      if (engine.name == capacities[i].name) engine.capacity = capacities[i].value;
  }
  return !out.driver.empty() && have_id;
}

std::unique_ptr<DrmEngineUsage> DrmEngineUsage::open(Options options) {
  const int proc = ::open((options.root / "proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return nullptr;
  if (!options.now) options.now = [] { return Clock::now(); };
  std::unique_ptr<DrmEngineUsage> usage(new DrmEngineUsage(std::move(options), proc));
  usage->previous_ = usage->last_full_scan_ = usage->options_.now();
  usage->generation_ = 1;
  Pass first;
  usage->full_scan(first);
  return usage;
}

DrmEngineUsage::DrmEngineUsage(Options options, int proc_fd)
    : options_(std::move(options)),
      proc_fd_(proc_fd),
      buffer_(new char[max_gpu_file_size + 1]),
      proc_entries_(new char[entries_size]),
      fd_entries_(new char[entries_size]) {}

DrmEngineUsage::~DrmEngineUsage() {
  for (const auto& [pid, dir] : fd_dirs_) close(dir.fd);
  close(proc_fd_);
}

std::optional<std::vector<GpuEngineItem>> DrmEngineUsage::sample() {
  const auto now = options_.now();
  Pass pass;
  pass.elapsed_ns = std::chrono::duration<double, std::nano>(now - previous_).count();
  previous_ = now;
  ++generation_;
  if (now - last_full_scan_ >= options_.full_scan_interval) {
    last_full_scan_ = now;
    full_scan(pass);
  } else {
    read_known(pass);
  }
  return std::move(pass.items);
}

void DrmEngineUsage::full_scan(Pass& pass) {
  for (auto& [key, client] : clients_) client.locations.clear();
  ++walk_;
  fd_dir_capacity_ = options_.keep_directories ? kept_dir_capacity() : 0;
  if (lseek(proc_fd_, 0, SEEK_SET) == 0) {
    for_each_entry(proc_fd_, proc_entries_.get(), entries_size, [&](const char* name) {
      if (auto pid = numeric_name(name)) scan_process(*pid, pass);
      return pass.reads < max_drm_clients;
    });
  }
  std::erase_if(fd_dirs_, [&](const auto& entry) {
    if (entry.second.walk == walk_) return false;
    close(entry.second.fd);
    return true;
  });
  // What the walk did not find has closed (or can no longer be read).
  std::erase_if(clients_, [&](const auto& entry) { return entry.second.read_at != generation_; });
}

void DrmEngineUsage::scan_process(int pid, Pass& pass) {
  bool listed_any = false;
  if (auto kept = fd_dirs_.find(pid); kept != fd_dirs_.end()) {
    kept->second.walk = walk_;
    // The directory of a process that has ended can no longer be listed, whether or not its
    // number now belongs to another process; the number's directory is then opened afresh.
    if (lseek(kept->second.fd, 0, SEEK_SET) == 0 && scan_fds(kept->second.fd, pid, listed_any, pass)) return;
    close(kept->second.fd);
    fd_dirs_.erase(kept);
    if (listed_any) return;  // it ended during the listing
  }
  char path[32];
  std::snprintf(path, sizeof path, "%d/fd", pid);
  const int dir = open_no_links(proc_fd_, path, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return;  // gone, or not ours to read
  if (scan_fds(dir, pid, listed_any, pass)) keep_fd_dir(pid, dir);
  close(dir);
}

void DrmEngineUsage::keep_fd_dir(int pid, int dir) {
  if (fd_dirs_.size() >= fd_dir_capacity_) return;
  const int high = fcntl(dir, F_DUPFD_CLOEXEC, first_kept_fd);
  if (high >= 0) fd_dirs_.emplace(pid, FdDir{high, walk_});
}

bool DrmEngineUsage::scan_fds(int dir, int pid, bool& listed_any, Pass& pass) {
  return for_each_entry(dir, fd_entries_.get(), entries_size, [&](const char* name) {
    auto fd = numeric_name(name);
    if (!fd) return true;
    listed_any = true;
    // The link's text only: the device itself is never opened.
    char target[32];
    const ssize_t n = readlinkat(dir, name, target, sizeof target);
    // Whether the links can be read depends on the process, not on the file.
    if (n < 0 && errno == EACCES) return false;
    constexpr std::string_view dri = "/dev/dri/";
    if (n < static_cast<ssize_t>(dri.size()) || std::string_view(target, dri.size()) != dri) return true;
    if (pass.reads >= max_drm_clients) return false;
    auto reading = read_fdinfo(pid, *fd, pass);
    if (!reading) return true;
    const Location at{pid, *fd};
    auto it = clients_.find(ClientRef{reading->driver, reading->client_id});
    if (it == clients_.end()) {
      if (clients_.size() >= max_drm_clients) return true;
      it = clients_.emplace(ClientKey{std::string(reading->driver), reading->client_id}, Client{}).first;
    }
    auto& locations = it->second.locations;
    if (locations.size() < max_locations) locations.push_back(at);
    append(pass.items, record(it->second, *reading, pass.elapsed_ns));
    return true;
  });
}

void DrmEngineUsage::read_known(Pass& pass) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    const ClientKey& key = it->first;
    Client& client = it->second;
    bool found = false;
    while (!client.locations.empty() && pass.reads < max_drm_clients) {
      const Location at = client.locations.front();
      auto reading = read_fdinfo(at.pid, at.fd, pass);
      if (reading && reading->driver == key.driver && reading->client_id == key.client_id) {
        append(pass.items, record(client, *reading, pass.elapsed_ns));
        found = true;
        break;
      }
      // Closed there, or the number now holds another file; other holders may still have it.
      client.locations.erase(client.locations.begin());
    }
    it = found ? std::next(it) : clients_.erase(it);
  }
}

std::optional<DrmFdinfo> DrmEngineUsage::read_fdinfo(int pid, int fd, Pass& pass) {
  ++pass.reads;
  char path[48];
  std::snprintf(path, sizeof path, "%d/fdinfo/%d", pid, fd);
  const int file = open_no_links(proc_fd_, path, O_RDONLY | O_NONBLOCK);
  if (file < 0) return std::nullopt;
  auto text = read_small_file(file, buffer_.get(), max_gpu_file_size);
  close(file);
  DrmFdinfo reading;
  if (!text || !parse_drm_fdinfo(*text, reading)) return std::nullopt;
  return reading;
}

std::vector<GpuEngineItem> DrmEngineUsage::record(Client& client, const DrmFdinfo& reading, double elapsed_ns) {
  std::vector<GpuEngineItem> items;
  if (client.read_at == generation_) return items;  // another open file of a client already read
  const bool compare = client.read_at != 0 && client.read_at + 1 == generation_ && elapsed_ns > 0;
  for (const auto& engine : reading.engines) {
    if (!compare) break;
    auto before = std::ranges::find(client.engines, engine.name, &Engine::name);
    if (before == client.engines.end()) continue;
    // A counter that went back counts as no growth.
    const uint64_t growth = engine.busy_ns > before->busy_ns ? engine.busy_ns - before->busy_ns : 0;
    std::string key(reading.driver);
    key.append("/").append(reading.pdev).append("/").append(engine.name);
    items.push_back(
        GpuEngineItem::of_engine(std::move(key), static_cast<double>(growth) * 100.0 / (elapsed_ns * engine.capacity)));
  }
  client.engines.resize(reading.engines.size());
  for (std::size_t i = 0; i < reading.engines.size(); ++i) {
    client.engines[i].name.assign(reading.engines[i].name);
    client.engines[i].busy_ns = reading.engines[i].busy_ns;
  }
  client.read_at = generation_;
  return items;
}

}  // namespace orvane::platform
