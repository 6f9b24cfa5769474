#include "platform/processes_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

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

class ProcSnapshot final : public ProcessSnapshot {
 public:
  explicit ProcSnapshot(DIR* dir) : dir_(dir) {}
  ~ProcSnapshot() override { closedir(dir_); }
  ProcSnapshot(const ProcSnapshot&) = delete;
  ProcSnapshot& operator=(const ProcSnapshot&) = delete;

  WalkEnd walk(EntryVisitor visit) override {
    const int proc_fd = dirfd(dir_);
    for (;;) {
      errno = 0;
      const dirent* d = readdir(dir_);
      if (!d) return errno == 0 ? WalkEnd::no_more_entries : WalkEnd::failed;
      auto pid = parse_pid(d->d_name);
      if (!pid) continue;
      auto name = exe_name(proc_fd, *pid);
      // Gone since the directory was listed.
      if (!name) continue;
      std::u16string units = utf8_to_utf16(*name);
      visit(ProcessEntry{*pid, std::u16string_view(units).substr(0, exe_name_units)});
    }
  }

 private:
  std::optional<std::string_view> exe_name(int proc_fd, uint32_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "%u/cmdline", pid);
    // A first argument longer than the buffer is not taken for a Windows path.
    ssize_t n = read_start(proc_fd, path, buf_, sizeof buf_);
    if (n > 0) {
      std::string_view args(buf_, static_cast<std::size_t>(n));
      auto nul = args.find('\0');
      if (nul != std::string_view::npos) {
        if (auto name = windows_exe_name(args.substr(0, nul))) return name;
      }
    }
    std::snprintf(path, sizeof path, "%u/exe", pid);
    n = readlinkat(proc_fd, path, buf_, sizeof buf_);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf_) return file_name(std::string_view(buf_, n));
    // No readable executable (another user's process, a kernel thread): the command name.
    std::snprintf(path, sizeof path, "%u/comm", pid);
    n = read_start(proc_fd, path, buf_, sizeof buf_);
    if (n <= 0) return std::nullopt;
    std::string_view comm(buf_, static_cast<std::size_t>(n));
    if (comm.ends_with('\n')) comm.remove_suffix(1);
    return comm;
  }

  DIR* dir_;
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
    return std::make_unique<ProcSnapshot>(dir);
  }

 private:
  X11Foreground foreground_;
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<ProcProcesses>(); }

}  // namespace orvane::platform
