// Real processes under known executable names, found on /proc; the foreground comes from a
// private X server, so that games of other tests running at the same time cannot win.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "games/detect.h"

// Last: Xlib's macros (None, Bool, Status) clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Starts `path` with its own argv[0]; the child dies with the test.
pid_t spawn(const std::string& path, std::vector<std::string> argv, int keep_fd = -1) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // Closed by the exec: the parent returns once the child runs the new program.
  int exec_done[2];
  if (pipe2(exec_done, O_CLOEXEC) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Only the server's display pipe stays open; the output of the test is not its business.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != keep_fd && fd != exec_done[1]) close(fd);
    execv(path.c_str(), args.data());
    char failed = 1;
    (void)!write(exec_done[1], &failed, 1);
    _exit(127);
  }
  close(exec_done[1]);
  char failed = 0;
  bool exec_failed = pid > 0 && read(exec_done[0], &failed, 1) == 1;
  close(exec_done[0]);
  if (exec_failed) {
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// An Xvfb of this test alone, with one window whose owner the test names.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    server_ = spawn("/usr/bin/Xvfb", {"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "320x240x24"},
                    fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (server_ <= 0 || number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, 0, 0);
  }
  ~PrivateDisplay() {
    if (display_) XCloseDisplay(display_);
    if (server_ > 0) end(server_);
  }
  bool ok() const { return display_ != nullptr; }
  const std::string& name() const { return name_; }

  // Makes `window` the active one, owned by `pid`.
  void activate(unsigned long window, uint32_t pid) {
    unsigned long value = pid;
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
    XChangeProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&window), 1);
    XSync(display_, False);
  }
  void activate_own(uint32_t pid) { activate(window_, pid); }
  // A window id that belongs to no window any more.
  unsigned long gone_window() {
    unsigned long w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(display_, w);
    XSync(display_, False);
    return w;
  }

 private:
  pid_t server_ = -1;
  std::string name_;
  Display* display_ = nullptr;
  unsigned long window_ = 0;
};

class GameProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "the private Xvfb did not start";
    setenv("DISPLAY", x.name().c_str(), 1);
    processes = platform::make_processes();
  }
  PrivateDisplay x;
  std::unique_ptr<platform::Processes> processes;
  fakes::TempDir dir;
};

TEST_F(GameProcesses, ARunningGameIsFoundWithItsPidUntilItEnds) {
  fs::path copy = dir.path() / "cs2.exe";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"executable named cs2.exe", copy.string(), {"sleep", "60"}},
      {"Wine-style command line", "/bin/sleep", {"C:\\Program Files\\Counter-Strike 2\\cs2.exe", "60"}},
      {"Wine-style command line in capitals", "/bin/sleep", {"C:\\GAMES\\COUNTER-STRIKE 2\\CS2.EXE", "60"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t pid = spawn(c.path, c.argv);
    ASSERT_GT(pid, 0);
    x.activate_own(static_cast<uint32_t>(pid));
    EXPECT_EQ(processes->foreground_pid(), static_cast<uint32_t>(pid));

    auto found = detect_game_process(*processes, "");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, "Counter-Strike 2");
    EXPECT_EQ(found->pid, static_cast<uint32_t>(pid));

    end(pid);
    // Other tests on this machine may pose as games of their own at the same time.
    auto after = detect_game_process(*processes, "");
    ASSERT_TRUE(after);
    EXPECT_NE(after->pid, static_cast<uint32_t>(pid));
    if (after->pid == 0) {
      EXPECT_EQ(after->title, "");
    }
  }
}

TEST_F(GameProcesses, AnActiveWindowThatIsGoneHasNoOwner) {
  x.activate(x.gone_window(), 1234);
  EXPECT_EQ(processes->foreground_pid(), 0u);
  // The connection still serves.
  x.activate_own(4321);
  EXPECT_EQ(processes->foreground_pid(), 4321u);
}

}  // namespace
}  // namespace orvane
