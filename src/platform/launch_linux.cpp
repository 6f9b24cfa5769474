#include "platform/launch.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvane::platform {
namespace {

class XdgLauncher final : public Launcher {
 public:
  bool open_default(const std::string& address) override {
    // No shell: the address is one argument, whatever it contains.
    std::string program = "xdg-open";
    std::string arg = address;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // The browser may outlive us; a detached waiter reaps xdg-open so it leaves no zombie.
    try {
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the child is still running; it is reaped at our exit instead.
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<XdgLauncher>(); }

}  // namespace orvane::platform
