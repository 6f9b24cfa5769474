#include "platform/processes_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/processes.h"
#include "support/utf16.h"

// Last: Xlibint.h (for per-connection error handlers) defines min and max.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#undef min
#undef max

namespace orvane::platform {

std::optional<std::string_view> windows_exe_name(std::string_view first_arg) {
  constexpr std::string_view ext = ".exe";
  if (first_arg.size() < ext.size()) return std::nullopt;
  std::string_view tail = first_arg.substr(first_arg.size() - ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != ext[i]) return std::nullopt;
  }
  auto cut = first_arg.find_last_of("\\/");
  return cut == std::string_view::npos ? first_arg : first_arg.substr(cut + 1);
}

std::string_view file_name(std::string_view path) {
  auto cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

namespace {

std::optional<uint32_t> parse_pid(const char* text) {
  uint32_t pid = 0;
  const char* end = text + std::strlen(text);
  auto [rest, ec] = std::from_chars(text, end, pid);
  if (ec != std::errc() || rest != end || text == end) return std::nullopt;
  return pid;
}

// Reads the start of a /proc file into `buf`; the byte count, or -1.
ssize_t read_start(int dir_fd, const char* path, char* buf, std::size_t size) {
  int fd = openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n;
}

ssize_t read_again(int fd, char* buf, std::size_t size) {
  ssize_t n;
  do {
    n = pread(fd, buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// What one walk learns about a process that the next walk can use: files kept open, so that
// reading them again costs no path lookup, open and close, and the executable's name.
//
// A kept cmdline or comm file stays bound to the process it was opened for: once that process has
// been reaped, reading it fails, and a new process under the same id starts afresh. The command
// line and the command name are read again on every walk (a process may rewrite either without
// running another program). The executable's name is kept only together with an open environ
// file, which stays bound to the memory of the program that was running when it was opened: after
// the process runs another program that memory is gone and the file reads empty, so the name is read
// again (an auxv file would not do: it still reads the old program's vector). An empty
// environment reads empty too; such a process has its link read on every walk. The name is also
// read again whenever the command line has changed (which also covers a child
// that shares its parent's memory until it runs its own program, unless it runs it with the very
// same arguments).
class KeptProcFiles {
 public:
  KeptProcFiles() = default;
  ~KeptProcFiles() {
    for (auto& [pid, process] : processes_) process.close_all();
  }
  KeptProcFiles(const KeptProcFiles&) = delete;
  KeptProcFiles& operator=(const KeptProcFiles&) = delete;

  struct Process {
    int cmdline = -1;
    int comm = -1;
    int environ = -1;
    bool has_exe_name = false;
    std::string exe_name;      // valid while has_exe_name
    std::string cmdline_text;  // the command line read when exe_name was
    uint64_t seen = 0;

    std::size_t close_all() {
      std::size_t closed = 0;
      for (int* fd : {&cmdline, &comm, &environ}) {
        if (*fd < 0) continue;
        close(*fd);
        *fd = -1;
        ++closed;
      }
      has_exe_name = false;
      return closed;
    }
  };

  Process& begin_process(uint32_t pid) {
    Process& process = processes_[pid];
    process.seen = walk_;
    return process;
  }

  // Reads the start of <pid>/<name> under /proc into `buf` through the kept file `fd`, opening
  // and keeping it when it is not open: the byte count, or -1. -1 from a kept file means the
  // process it was opened for is gone: everything kept for it is dropped.
  ssize_t read(int proc_fd, uint32_t pid, Process& process, int& fd, const char* name, char* buf, std::size_t size) {
    if (fd >= 0) {
      ssize_t n = read_again(fd, buf, size);
      if (n >= 0) return n;
      open_count_ -= process.close_all();
    }
    char path[64];
    std::snprintf(path, sizeof path, "%u/%s", pid, name);
    int opened = openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
    if (opened < 0) return -1;
    ssize_t n = size ? read_again(opened, buf, size) : 0;
    if (n >= 0) keep(opened, fd);
    close(opened);
    return n;
  }

  // The executable's name kept for a process whose command line reads `cmdline` now, if the
  // program it was read for is still the one running.
  std::optional<std::string_view> exe_name(Process& process, std::string_view cmdline) {
    if (!process.has_exe_name || process.environ < 0 || cmdline != process.cmdline_text) return std::nullopt;
    char byte;
    if (read_again(process.environ, &byte, 1) > 0) return process.exe_name;
    process.has_exe_name = false;
    close(process.environ);
    process.environ = -1;
    --open_count_;
    return std::nullopt;
  }

  // Before the executable's link is read: an environ file bound to the program running now, or -1.
  int open_environ(int proc_fd, uint32_t pid, Process& process) {
    process.has_exe_name = false;
    if (process.environ >= 0) {
      close(process.environ);
      process.environ = -1;
      --open_count_;
    }
    char path[64];
    std::snprintf(path, sizeof path, "%u/environ", pid);
    return openat(proc_fd, path, O_RDONLY | O_CLOEXEC);
  }

  // Keeps `name`, read after `environ` was opened; the caller still closes `environ`.
  void remember_exe_name(Process& process, int environ, std::string_view cmdline, std::string_view name) {
    if (environ < 0) return;
    keep(environ, process.environ);
    if (process.environ < 0) return;
    process.cmdline_text.assign(cmdline);
    process.exe_name.assign(name);
    process.has_exe_name = true;
  }

  void begin_walk() {
    if (walk_++ == 0) capacity_ = file_capacity();
  }
  // After a walk that listed every process: what is kept for processes no longer listed goes.
  void end_walk() {
    for (auto it = processes_.begin(); it != processes_.end();) {
      if (it->second.seen == walk_) {
        ++it;
        continue;
      }
      open_count_ -= it->second.close_all();
      it = processes_.erase(it);
    }
  }

 private:
  static constexpr int first_fd = 1024;
  static constexpr std::size_t max_files = 8192;

  // Kept files go above the numbers that select() can handle, so that they never push the rest of
  // the program's files there, and take at most a quarter of what the limit leaves above them. A
  // soft limit below what that needs is raised towards the hard limit, as for any program that
  // does not use select().
  static std::size_t file_capacity() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    constexpr rlim_t wanted = first_fd + 4 * max_files;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted && limit.rlim_max > limit.rlim_cur) {
      rlimit raised = limit;
      raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY) return max_files;
    if (limit.rlim_cur <= first_fd) return 0;
    return std::min<std::size_t>((limit.rlim_cur - first_fd) / 4, max_files);
  }

  void keep(int opened, int& fd) {
    if (open_count_ >= capacity_) return;
    int high = fcntl(opened, F_DUPFD_CLOEXEC, first_fd);
    if (high < 0) return;
    fd = high;
    ++open_count_;
  }

  std::unordered_map<uint32_t, Process> processes_;
  std::size_t capacity_ = 0;
  std::size_t open_count_ = 0;
  uint64_t walk_ = 0;
};

// Shared by a process list and its snapshots, which may outlive it.
struct KeptState {
  std::mutex mutex;
  bool walked = false;  // a list walked once only (the usual one-off use) keeps nothing
  KeptProcFiles files;
};

class ProcSnapshot final : public ProcessSnapshot {
 public:
  // Without a lock on `state` (another walk is using the kept files, or this is the list's first
  // walk) this walk opens every file.
  ProcSnapshot(DIR* dir, std::shared_ptr<KeptState> state, std::unique_lock<std::mutex> kept_lock)
      : dir_(dir),
        state_(std::move(state)),
        kept_lock_(std::move(kept_lock)),
        kept_(kept_lock_ ? &state_->files : nullptr) {}
  ~ProcSnapshot() override { closedir(dir_); }
  ProcSnapshot(const ProcSnapshot&) = delete;
  ProcSnapshot& operator=(const ProcSnapshot&) = delete;

  WalkEnd walk(EntryVisitor visit) override {
    const int proc_fd = dirfd(dir_);
    if (kept_) kept_->begin_walk();
    for (;;) {
      errno = 0;
      const dirent* d = readdir(dir_);
      if (!d) {
        if (errno != 0) return WalkEnd::failed;
        if (kept_) kept_->end_walk();
        return WalkEnd::no_more_entries;
      }
      auto pid = parse_pid(d->d_name);
      if (!pid) continue;
      auto name = kept_ ? exe_name_kept(proc_fd, *pid) : exe_name(proc_fd, *pid);
      // Gone since the directory was listed.
      if (!name) continue;
      std::u16string units = utf8_to_utf16(*name);
      visit(ProcessEntry{*pid, std::u16string_view(units).substr(0, exe_name_units)});
    }
  }

 private:
  // A Windows executable named by the command line `args` (as read from its start).
  static std::optional<std::string_view> windows_exe_in(std::string_view args) {
    auto nul = args.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    return windows_exe_name(args.substr(0, nul));
  }

  static std::optional<std::string_view> comm_text(char* buf, ssize_t n) {
    if (n <= 0) return std::nullopt;
    std::string_view comm(buf, static_cast<std::size_t>(n));
    if (comm.ends_with('\n')) comm.remove_suffix(1);
    return comm;
  }

  std::optional<std::string_view> exe_name(int proc_fd, uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%u/cmdline", pid);
    // A first argument longer than the buffer is not taken for a Windows path.
    ssize_t n = read_start(proc_fd, path, buf_, sizeof buf_);
    if (n > 0) {
      if (auto name = windows_exe_in(std::string_view(buf_, static_cast<std::size_t>(n)))) return name;
    }
    std::snprintf(path, sizeof path, "%u/exe", pid);
    n = readlinkat(proc_fd, path, buf_, sizeof buf_);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf_) return file_name(std::string_view(buf_, n));
    // No readable executable (another user's process, a kernel thread): the command name.
    std::snprintf(path, sizeof path, "%u/comm", pid);
    return comm_text(buf_, read_start(proc_fd, path, buf_, sizeof buf_));
  }

  // The same rules as exe_name, through what earlier walks kept.
  std::optional<std::string_view> exe_name_kept(int proc_fd, uint32_t pid) {
    auto& process = kept_->begin_process(pid);
    ssize_t n = kept_->read(proc_fd, pid, process, process.cmdline, "cmdline", buf_, sizeof buf_);
    std::string_view args(buf_, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) {
      if (auto name = windows_exe_in(args)) return name;
    }
    if (auto name = kept_->exe_name(process, args)) return name;
    // The command line moves to the second half of the buffer, the link's text to the first.
    constexpr std::size_t half = sizeof buf_ / 2;
    const bool keep_args = args.size() < half;
    if (keep_args) std::memcpy(buf_ + half, args.data(), args.size());
    const int environ = kept_->open_environ(proc_fd, pid, process);
    char path[64];
    std::snprintf(path, sizeof path, "%u/exe", pid);
    ssize_t link = readlinkat(proc_fd, path, buf_, half);
    if (link > 0 && static_cast<std::size_t>(link) < half) {
      auto name = file_name(std::string_view(buf_, static_cast<std::size_t>(link)));
      if (keep_args) kept_->remember_exe_name(process, environ, std::string_view(buf_ + half, args.size()), name);
      if (environ >= 0) close(environ);
      return name;
    }
    if (environ >= 0) close(environ);
    if (link > 0) {
      // Longer than half the buffer: read again the way a fresh look does.
      link = readlinkat(proc_fd, path, buf_, sizeof buf_);
      if (link > 0 && static_cast<std::size_t>(link) < sizeof buf_)
        return file_name(std::string_view(buf_, static_cast<std::size_t>(link)));
    }
    return comm_text(buf_, kept_->read(proc_fd, pid, process, process.comm, "comm", buf_, sizeof buf_));
  }

  DIR* dir_;
  std::shared_ptr<KeptState> state_;
  std::unique_lock<std::mutex> kept_lock_;
  KeptProcFiles* kept_;
  char buf_[4096];
};

// The owner of the X11 active window, through a connection of our own.
class X11Foreground {
 public:
  X11Foreground() = default;
  X11Foreground(const X11Foreground&) = delete;
  X11Foreground& operator=(const X11Foreground&) = delete;
  ~X11Foreground() {
    if (display_) XCloseDisplay(display_);
  }

  uint32_t owner() {
    std::lock_guard lock(mutex_);
    if (!display_ && !open()) return 0;
    unsigned long window = read_card32(DefaultRootWindow(display_), active_window_, XA_WINDOW);
    unsigned long pid = window ? read_card32(window, wm_pid_, XA_CARDINAL) : 0;
    if (lost_) {
      // The connection is unusable after an I/O error; a later call opens a new one.
      display_ = nullptr;
      lost_ = false;
      return 0;
    }
    return static_cast<uint32_t>(pid);
  }

 private:
  bool open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // Errors on this connection (a window closed between two reads) only fail the read; they
    // must not reach the process-wide handler, which ends the program.
    if (XExtCodes* codes = XAddExtension(display_)) XESetError(display_, codes->extension, ignore_error);
    XSetIOErrorExitHandler(display_, on_io_error, this);
    active_window_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    wm_pid_ = XInternAtom(display_, "_NET_WM_PID", False);
    return true;
  }

  unsigned long read_card32(unsigned long window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display_, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) ==
            Success &&
        data) {
      // Format-32 data comes as an array of long.
      if (actual == type && format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
      XFree(data);
    }
    return value;
  }

  static int ignore_error(Display*, xError*, XExtCodes*, int* ret_code) {
    *ret_code = 0;
    return 1;
  }
  static void on_io_error(Display*, void* self) { static_cast<X11Foreground*>(self)->lost_ = true; }

  std::mutex mutex_;
  Display* display_ = nullptr;
  Atom active_window_ = None;
  Atom wm_pid_ = None;
  bool lost_ = false;
};

class ProcProcesses final : public Processes {
 public:
  uint32_t current_pid() override { return static_cast<uint32_t>(getpid()); }

  // The real user id of the owner stands in for the session.
  std::optional<uint32_t> session_of(uint32_t pid) override {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/status", pid);
    char buf[4096];
    ssize_t n = read_start(AT_FDCWD, path, buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string_view status(buf, static_cast<std::size_t>(n));
    constexpr std::string_view key = "\nUid:";
    auto at = status.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t i = at + key.size();
    while (i < status.size() && (status[i] == '\t' || status[i] == ' ')) ++i;
    uint32_t uid = 0;
    auto [end, ec] = std::from_chars(status.data() + i, status.data() + status.size(), uid);
    if (ec != std::errc() || end == status.data() + i) return std::nullopt;
    return uid;
  }

  uint32_t foreground_pid() override { return foreground_.owner(); }

  std::unique_ptr<ProcessSnapshot> snapshot() override {
    DIR* dir = opendir("/proc");
    if (!dir) return nullptr;
    // Passes on two threads never wait for each other: the second one opens its own files.
    std::unique_lock kept_lock(kept_->mutex, std::try_to_lock);
    if (kept_lock && !std::exchange(kept_->walked, true)) kept_lock.unlock();
    return std::make_unique<ProcSnapshot>(dir, kept_, std::move(kept_lock));
  }

 private:
  X11Foreground foreground_;
  std::shared_ptr<KeptState> kept_ = std::make_shared<KeptState>();
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<ProcProcesses>(); }

}  // namespace orvane::platform
