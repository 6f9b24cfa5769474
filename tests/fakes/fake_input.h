#pragma once
// A keyboard the tests press keys on: the live state for pollers started through voice_keys, and
// scripted readers that play one key state per cycle.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "platform/input.h"

namespace orvane::fakes {

struct FakeKeyboard {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<uint32_t> down;  // virtual-key codes
  uint64_t foreground = 0;
  int readers_open = 0;     // readers alive: one per running poller
  int readers_made = 0;
  int polls = 0;            // cycles begun by any reader (each reads the foreground first)

  void press(uint32_t code);
  void release(uint32_t code);
  void set_foreground(uint64_t window);
  // Waits until exactly n readers are alive; false after the time-out.
  bool wait_readers_open(int n, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Waits until n more cycles have begun: the cycle before the last has then sent what it saw.
  bool wait_more_polls(int n);
};

struct FakeInput : platform::Input {
  explicit FakeInput(std::shared_ptr<FakeKeyboard> k) : keyboard(std::move(k)) {}
  std::unique_ptr<platform::KeyReader> open() override;
  std::shared_ptr<FakeKeyboard> keyboard;
};

// One key state per cycle of a poller. What each cycle read is recorded, in order.
struct KeyStep {
  uint64_t foreground = 0;
  std::set<uint32_t> down;
};

struct CycleReads {
  int foreground_reads = 0;
  std::vector<uint32_t> keys;
};

struct ScriptedKeys : platform::KeyReader {
  struct Record {
    std::vector<CycleReads> cycles;
  };
  // on_last runs when the last step begins (tests drop the poller's stop sender there).
  ScriptedKeys(std::vector<KeyStep> steps, std::shared_ptr<Record> record, std::function<void()> on_last)
      : steps_(std::move(steps)), record_(std::move(record)), on_last_(std::move(on_last)) {}
  uint64_t foreground_window() override;
  bool key_down(uint32_t virtual_key) override;

 private:
  std::vector<KeyStep> steps_;
  std::shared_ptr<Record> record_;
  std::function<void()> on_last_;
  std::size_t next_ = 0;
  const KeyStep* current_ = nullptr;
};


}  // namespace orvane::fakes
