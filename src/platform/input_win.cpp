#include "platform/input.h"

#include <windows.h>

namespace orvane::platform {
namespace {

class AsyncKeyReader final : public KeyReader {
 public:
  uint64_t foreground_window() override { return reinterpret_cast<uintptr_t>(GetForegroundWindow()); }
  bool key_down(uint32_t virtual_key) override {
    // The most significant bit of the 16-bit state is the key being down now.
    return (static_cast<uint16_t>(GetAsyncKeyState(static_cast<int>(virtual_key))) & 0x8000) != 0;
  }
};

class Win32Input final : public Input {
 public:
  std::unique_ptr<KeyReader> open() override { return std::make_unique<AsyncKeyReader>(); }
};

}  // namespace

std::unique_ptr<Input> make_input() { return std::make_unique<Win32Input>(); }

}  // namespace orvane::platform
