#pragma once
// A private PulseAudio server with a null sink for one test, and the players it feeds. The server
// and the players run without the session bus and the display, so that servers of tests running
// at the same time never meet on a shared bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "platform/audio.h"

namespace orvane::testing_pulse {

// Starts `path` with this environment less the session bus and the display; the child dies with
// the test, and its output goes to `log`.
inline pid_t spawn(const std::string& path, std::vector<std::string> argv, const std::string& log = "/dev/null") {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env_text{"DBUS_SESSION_BUS_ADDRESS=disabled:"};
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (!v.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !v.starts_with("DISPLAY=")) env_text.emplace_back(v);
  }
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(path.c_str(), args.data(), env.data());
    _exit(127);
  }
  return pid;
}

inline void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server of one test under `dir`; this process's sound-server variables point at it from
// construction on. `sink_options` are the null sink's module arguments.
class Server {
 public:
  explicit Server(const std::filesystem::path& dir, const std::string& sink_options = "") : dir_(dir) {
    std::filesystem::create_directories(dir / "run");
    std::filesystem::create_directories(dir / "home");
    const std::string socket = (dir / "run" / "native").string();
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (dir / "run").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::string sink = "module-null-sink";
    if (!sink_options.empty()) sink += " " + sink_options;
    pid_ = spawn("/usr/bin/pulseaudio",
                 {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-L", sink, "-L",
                  "module-native-protocol-unix socket=" + socket},
                 log());
  }
  ~Server() { end(pid_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Whether the server answers within 10 s; the test command installs it, so a test fails
  // rather than skips when it does not.
  bool wait_ready() {
    auto audio = platform::make_audio();
    return fakes::eventually([&] { return audio->render_endpoints() != nullptr; });
  }
  std::string log() const { return (dir_ / "server.log").string(); }
  std::string log_text() const { return read_file(log()); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace orvane::testing_pulse
