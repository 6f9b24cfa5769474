/*
 * Puts a downloaded installer on disk and starts it. The bytes go into a newly created temporary
 * directory, and the returned object keeps a read handle on the file, so the checked content stays
 * as it is until that handle closes. The caller then passes the path to the shell, and either
 * discards the file or ends the process. Paths and error texts cross the interface as UTF-8, while
 * the system calls here use UTF-16.
 */
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/handle_win.h"
#include "platform/installer.h"
#include "support/utf16.h"

namespace orvane::platform {

namespace {

std::string os_error(DWORD code) { return os_error_text(static_cast<int>(code)); }

class WinInstallerFile : public InstallerFile {
 public:
  // Members are initialised in declaration order, so path_ already holds its final value when
  // narrow reads it for utf8_.
  WinInstallerFile(WinHandle file, std::wstring dir, std::wstring path)
      : file_(std::move(file)), dir_(std::move(dir)), path_(std::move(path)), utf8_(narrow(path_)) {}
  const std::string& path() const override { return utf8_; }
  void discard() override {
    // The handle does not share deletion, so it has to close before the file can be deleted; the
    // directory must be empty before it can be removed.
    file_.reset();
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(dir_.c_str());
  }

 private:
  WinHandle file_;
  std::wstring dir_, path_;
  std::string utf8_;
};

// The volume serial number and both halves of the file index have to agree, since an index has
// meaning within one volume.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the open file holds exactly `bytes`.
bool holds(HANDLE file, std::span<const uint8_t> bytes) {
  std::vector<uint8_t> chunk(1 << 20);
  size_t at = 0;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) return false;
    // End of file: a file shorter than `bytes` stops here with `at` below the expected size and
    // fails.
    if (read == 0) return at == bytes.size();
    // The length test comes first, so a file longer than `bytes` fails without memcmp reading past
    // the span.
    if (read > bytes.size() - at || std::memcmp(chunk.data(), bytes.data() + at, read) != 0) return false;
    at += read;
  }
}

struct WinInstallerStart : InstallerStart {
  std::expected<std::unique_ptr<InstallerFile>, std::string> write(std::span<const uint8_t> bytes,
                                                                    const std::string& name) override {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return std::unexpected(os_error(GetLastError()));
    std::wstring dir;
    // Only a name that is already taken is retried, with a new random number; attempts 0 to 8 make
    // nine tries at most.
    for (int attempt = 0;; ++attempt) {
      uint64_t random = 0;
      // This call returns a status instead of setting the last error, so a general failure code is
      // reported.
      if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return std::unexpected(os_error(ERROR_GEN_FAILURE));
      wchar_t leaf[40];
      // Fourteen characters of prefix and sixteen hex digits fit the buffer with room for the
      // terminator; a random value of 255 ends in 00000000000000ff.
      swprintf(leaf, 40, L"orvane-update-%016llx", static_cast<unsigned long long>(random));
      dir = std::wstring(temp, n) + leaf;
      // Creation fails on an existing directory, so leaving the loop here means this call made it.
      if (CreateDirectoryW(dir.c_str(), nullptr)) break;
      DWORD error = GetLastError();
      if (error != ERROR_ALREADY_EXISTS || attempt == 8) return std::unexpected(os_error(error));
    }
    std::wstring path = dir + L"\\" + wide(name);
    // The error comes in as an argument because the clean-up calls may overwrite the thread's last
    // error.
    auto fail = [&](DWORD error) {
      DeleteFileW(path.c_str());
      RemoveDirectoryW(dir.c_str());
      return std::unexpected(os_error(error));
    };

    // Reads the error before closing the handle, and closes the handle before `fail` deletes the
    // file.
    auto fail_closing = [&](WinHandle& open) {
      DWORD error = GetLastError();
      open.reset();
      return fail(error);
    };

    WinHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer) return fail(GetLastError());
    BY_HANDLE_FILE_INFORMATION written{};
    for (size_t at = 0; at < bytes.size();) {
      // WriteFile takes a 32-bit count, so the data goes out in pieces of at most 16 MiB: 40 MiB
      // becomes 16, 16 and 8. Advancing by `done` also copes with a short write.
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - at, 1 << 24)), done = 0;
      if (!WriteFile(writer.get(), bytes.data() + at, chunk, &done, nullptr)) return fail_closing(writer);
      at += done;
    }
    // The identity is recorded while the writer is still open, for comparison with the file that
    // the second open finds.
    if (!GetFileInformationByHandle(writer.get(), &written)) return fail_closing(writer);
    writer.reset();

    // The installer cannot be started while a handle with write access is open, so the file is
    // opened again for reading only, sharing nothing but reading, and checked to be the same file
    // with the same bytes: from here until the handle closes nobody can change or replace it.
    WinHandle reader(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!reader) return fail(GetLastError());
    BY_HANDLE_FILE_INFORMATION opened{};
    if (!GetFileInformationByHandle(reader.get(), &opened) || !same_file(written, opened) || !holds(reader.get(), bytes)) {
      reader.reset();
      return fail(ERROR_FILE_INVALID);
    }
    // The open handle moves into the result, so the file stays locked against writing after this
    // method returns.
    return std::make_unique<WinInstallerFile>(std::move(reader), dir, path);
  }

  intptr_t shell_execute(const std::string& file, const std::string& parameters) override {
    std::wstring f = wide(file), p = wide(parameters);
    // The shell's raw result goes back to the caller; values above 32 mean success.
    return reinterpret_cast<intptr_t>(ShellExecuteW(nullptr, L"open", f.c_str(), p.c_str(), nullptr, SW_SHOW));
  }

  std::string error_text(int code) override { return os_error(static_cast<DWORD>(code)); }

  std::optional<std::string> system_root() override {
    DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    // The first call counts the terminator and this one does not, so the resize drops it:
    // C:\Windows gives 11, then 10.
    n = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), n);
    value.resize(n);
    return narrow(value);
  }

  std::vector<std::string> program_arguments() override {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!argv) return args;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < count; ++i) args.push_back(narrow(argv[i]));
    LocalFree(argv);
    return args;
  }

  void end_process() override {
    // At once: no exit clean-up, no static destructors under the feet of detached workers.
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
  }
};

}  // namespace

std::unique_ptr<InstallerStart> make_installer_start() { return std::make_unique<WinInstallerStart>(); }

}  // namespace orvane::platform
