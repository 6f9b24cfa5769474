/*
 * Serves key state to pollers in two ways. Live readers share one FakeKeyboard, which tests change
 * from their own thread, and report their opening, closing and polls through its condition
 * variable. ScriptedKeys instead moves to its next step at each foreground_window() call, so that
 * call must come first in a cycle, and it takes no lock.
 */
#include "fakes/fake_input.h"

#include "fakes/eventually.h"

#include <thread>
#include <utility>

namespace orvane::fakes {

namespace {

struct LiveKeys : platform::KeyReader {
  explicit LiveKeys(std::shared_ptr<FakeKeyboard> k) : keyboard(std::move(k)) {
    {
      std::lock_guard lock(keyboard->mutex);
      keyboard->readers_open++;
      keyboard->readers_made++;
    }
    keyboard->changed.notify_all();
  }
  ~LiveKeys() override {
    {
      std::lock_guard lock(keyboard->mutex);
      keyboard->readers_open--;
    }
    keyboard->changed.notify_all();
  }
  uint64_t foreground_window() override {
    uint64_t window;
    {
      std::lock_guard lock(keyboard->mutex);
      keyboard->polls++;
      window = keyboard->foreground;
    }
    keyboard->changed.notify_all();
    return window;
  }
  bool key_down(uint32_t code) override {
    std::lock_guard lock(keyboard->mutex);
    return keyboard->down.contains(code);
  }
  std::shared_ptr<FakeKeyboard> keyboard;
};

}  // namespace

void FakeKeyboard::press(uint32_t code) {
  std::lock_guard lock(mutex);
  down.insert(code);
}
void FakeKeyboard::release(uint32_t code) {
  std::lock_guard lock(mutex);
  down.erase(code);
}
void FakeKeyboard::set_foreground(uint64_t window) {
  std::lock_guard lock(mutex);
  foreground = window;
}
bool FakeKeyboard::wait_readers_open(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, timeout, [&] { return readers_open == n; });
}

bool FakeKeyboard::wait_more_polls(int n) {
  std::unique_lock lock(mutex);
  // Polls before this call do not count: with 5 so far and n = 2 the wait ends at 7.
  const int until = polls + n;
  return changed.wait_for(lock, patience, [&] { return polls >= until; });
}

std::unique_ptr<platform::KeyReader> FakeInput::open() { return std::make_unique<LiveKeys>(keyboard); }

uint64_t ScriptedKeys::foreground_window() {
  record_->cycles.push_back(CycleReads{1, {}});
  // Past the last step there is no current one: the foreground reads as 0 and no key is down.
  current_ = next_ < steps_.size() ? &steps_[next_++] : nullptr;
  // next_ stays at the end in later cycles, so the exchange empties on_last_ to run it just once.
  // With no steps it runs in the first cycle.
  if (next_ == steps_.size() && on_last_) std::exchange(on_last_, nullptr)();
  return current_ ? current_->foreground : 0;
}

bool ScriptedKeys::key_down(uint32_t virtual_key) {
  if (!record_->cycles.empty()) record_->cycles.back().keys.push_back(virtual_key);
  return current_ && current_->down.contains(virtual_key);
}

}  // namespace orvane::fakes
