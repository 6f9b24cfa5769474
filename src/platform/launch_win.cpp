/*
 * Opens an address with the program Windows has registered for it, by way of the shell's "open"
 * verb, and reduces the shell's numeric result to started or not started.
 */
#include "platform/launch.h"

#include <windows.h>
#include <shellapi.h>

#include "support/utf16.h"

namespace orvane::platform {
namespace {

class ShellLauncher final : public Launcher {
 public:
  bool open_default(const std::string& address) override {
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values of 32 and below are error codes.
    return reinterpret_cast<INT_PTR>(result) > 32;
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<ShellLauncher>(); }

}  // namespace orvane::platform
