#include <windows.h>

#include <thread>

#include "platform/perf.h"

namespace orvane::platform {

namespace {

uint64_t ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quotes one argument so that the child's CommandLineToArgvW-style parser gets it back unchanged.
void append_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  return out;
}

struct WinPerf : Perf {
  std::optional<SystemTimes> system_times() override {
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return SystemTimes{ticks(idle), ticks(kernel), ticks(user)};
  }

  std::optional<std::filesystem::path> program_files() override {
    DWORD n = GetEnvironmentVariableW(L"ProgramFiles", nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(L"ProgramFiles", value.data(), n);
    if (n == 0 || n >= value.size()) return std::nullopt;
    value.resize(n);
    return std::filesystem::path(value);
  }

  std::optional<std::string> run_captured(const std::filesystem::path& exe,
                                          const std::vector<std::string>& args) override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write, in;
    if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0)) return std::nullopt;
    if (!CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) return std::nullopt;
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) return std::nullopt;

    // Only these three handles reach the child, so a process started meanwhile by another
    // thread cannot hold our pipes open.
    HANDLE inherited[] = {in.h, out_write.h, err_write.h};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return std::nullopt;
    struct ListGuard {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~ListGuard() { DeleteProcThreadAttributeList(list); }
    } guard{attributes};
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr))
      return std::nullopt;

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.h;
    si.StartupInfo.hStdOutput = out_write.h;
    si.StartupInfo.hStdError = err_write.h;
    si.lpAttributeList = attributes;

    std::wstring line;
    append_argument(line, exe.native());
    for (const auto& a : args) append_argument(line, widen(a));

    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi))
      return std::nullopt;
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    // Our copies of the child's ends go, so the reads end when the child's do.
    out_write.reset();
    err_write.reset();
    in.reset();

    std::thread drain_errors([&] { (void)read_all(err_read.h); });
    std::string output = read_all(out_read.h);
    drain_errors.join();
    if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    return output;
  }
};

}  // namespace

std::unique_ptr<Perf> make_perf() { return std::make_unique<WinPerf>(); }

}  // namespace orvane::platform
