#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

#include "platform/handle_win.h"
#include "platform/processes.h"

namespace orvane::platform {
namespace {

// The record size the snapshot calls expect of the wide-character process entry.
constexpr DWORD process_entry_size = 568;
static_assert(sizeof(PROCESSENTRY32W) == process_entry_size);
static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(PROCESSENTRY32W::szExeFile) / sizeof(wchar_t) == exe_name_units);

class ToolhelpSnapshot final : public ProcessSnapshot {
 public:
  WalkEnd walk(EntryVisitor visit) override {
    PROCESSENTRY32W entry{};
    entry.dwSize = process_entry_size;
    char16_t units[exe_name_units];
    BOOL more = Process32FirstW(handle_.get(), &entry);
    while (more) {
      std::memcpy(units, entry.szExeFile, sizeof units);
      visit(ProcessEntry{entry.th32ProcessID, name_in_field(units)});
      more = Process32NextW(handle_.get(), &entry);
    }
    // Read at once: nothing else may touch the thread's last error first.
    return GetLastError() == ERROR_NO_MORE_FILES ? WalkEnd::no_more_entries : WalkEnd::failed;
  }

  WinHandle handle_;
};

class ToolhelpProcesses final : public Processes {
 public:
  uint32_t current_pid() override { return GetCurrentProcessId(); }

  std::optional<uint32_t> session_of(uint32_t pid) override {
    DWORD session = 0;
    if (!ProcessIdToSessionId(pid, &session)) return std::nullopt;
    return session;
  }

  uint32_t foreground_pid() override {
    DWORD pid = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &pid);
    return pid;
  }

  std::unique_ptr<ProcessSnapshot> snapshot() override {
    // The owner exists before the handle does, so that no path leaves the handle open.
    auto snapshot = std::make_unique<ToolhelpSnapshot>();
    snapshot->handle_.reset(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot->handle_) return nullptr;
    return snapshot;
  }
};

}  // namespace

std::unique_ptr<Processes> make_processes() { return std::make_unique<ToolhelpProcesses>(); }

}  // namespace orvane::platform
