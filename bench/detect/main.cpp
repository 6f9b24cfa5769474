// Starts about 1,000 extra processes, then times one detection pass and one `ps -e -o comm=`
// run over them, interleaved, and prints the medians, their ratio and the allocations of a pass.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "games/detect.h"
#include "platform/processes.h"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr int extra_processes = 1000;
constexpr int rounds = 31;

// Starts a sleeper that dies with this program; returns once it runs /bin/sleep.
pid_t start_sleeper(const char* argv0) {
  int exec_done[2];
  if (pipe2(exec_done, O_CLOEXEC) != 0) return -1;
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    char* argv[] = {const_cast<char*>(argv0), const_cast<char*>("3600"), nullptr};
    execv("/bin/sleep", argv);
    _exit(127);
  }
  close(exec_done[1]);
  char byte;
  (void)!read(exec_done[0], &byte, 1);
  close(exec_done[0]);
  return pid;
}

void end_process(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

double run_ps() {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("ps", "ps", "-e", "-o", "comm=", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ps failed\n");
    std::exit(1);
  }
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<pid_t> sleepers;
  sleepers.push_back(start_sleeper("C:\\Program Files\\Counter-Strike 2\\cs2.exe"));
  for (int i = 1; i < extra_processes; ++i) sleepers.push_back(start_sleeper("sleep"));
  if (std::find(sleepers.begin(), sleepers.end(), -1) != sleepers.end()) {
    std::fprintf(stderr, "could not start the extra processes\n");
    return 1;
  }

  auto processes = orvane::platform::make_processes();
  std::size_t listed = 0;
  {
    auto snapshot = processes->snapshot();
    auto count = [&](const orvane::platform::ProcessEntry&) { ++listed; };
    snapshot->walk(count);
  }

  std::vector<double> pass_ms, ps_ms;
  std::string_view title;
  for (int warm = 0; warm < 3; ++warm) {
    orvane::detect_game_process(*processes, "");
    run_ps();
  }
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    auto found = orvane::detect_game_process(*processes, "");
    pass_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (found) title = found->title;
    ps_ms.push_back(run_ps());
  }

  // Allocations: the walk alone (the list's own name conversion), then a whole pass (adds the key form).
  std::size_t before = allocations.load();
  {
    auto snapshot = processes->snapshot();
    auto nothing = [](const orvane::platform::ProcessEntry&) {};
    snapshot->walk(nothing);
  }
  std::size_t walk_allocations = allocations.load() - before;
  before = allocations.load();
  orvane::detect_game_process(*processes, "");
  std::size_t pass_allocations = allocations.load() - before;

  for (pid_t pid : sleepers) end_process(pid);

  double pass = median(pass_ms), ps = median(ps_ms);
  std::printf("processes listed:          %zu (%d extra)\n", listed, extra_processes);
  std::printf("game found:                \"%.*s\"\n", static_cast<int>(title.size()), title.data());
  std::printf("detection pass, median:    %.3f ms\n", pass);
  std::printf("ps -e -o comm=, median:    %.3f ms\n", ps);
  std::printf("ratio pass / ps:           %.3f (goal: at most 0.5)\n", pass / ps);
  std::printf("allocations, walk only:    %zu (%.2f per process)\n", walk_allocations,
              static_cast<double>(walk_allocations) / static_cast<double>(listed));
  std::printf("allocations, whole pass:   %zu (%.2f per process)\n", pass_allocations,
              static_cast<double>(pass_allocations) / static_cast<double>(listed));
  return 0;
}
