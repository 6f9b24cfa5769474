// An empty 16 ms loop: one thread waits on a condition variable with a 16 ms time-out, as a
// worker waits on its stop channel, and does nothing else. Runs until killed.
#include <chrono>
#include <condition_variable>
#include <mutex>

int main() {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  for (;;) never.wait_for(lock, std::chrono::milliseconds(16), [] { return false; });
}
