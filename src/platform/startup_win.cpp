/*
 * Keeps the start-at-login entry as a registry value holding the quoted path of the running
 * executable. Enabling writes to the machine hive and turns to the user hive when access is
 * denied, then marks the entry approved in the hive that took it. Disabling goes through both
 * hives. The query first looks for the value in either hive, then lets Explorer's approval data
 * overrule it.
 */
#include "platform/startup_win.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/utf16.h"

namespace orvane::platform {
namespace {

// Registry status codes and GetLastError values share the Win32 error numbering, so both can pass
// through here.
std::unexpected<std::string> failure(LSTATUS status) {
  return std::unexpected(os_error_text(static_cast<int>(status)));
}

// Owns one open registry key and closes it at the end of the scope, on early returns too. Copying
// is barred because two owners would close the same handle twice.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  // For the out parameter of an open call. Use it only on an empty Key: a handle already held
  // would be overwritten without being closed.
  HKEY* put() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

std::expected<std::wstring, std::string> running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return failure(static_cast<LSTATUS>(GetLastError()));
    // On truncation the call returns the full buffer size, and on success the length without the
    // terminator, so only a smaller result is complete. The buffer grows from 260 to 520 and so
    // on.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);  // truncated
  }
}

LSTATUS write_run_value(HKEY hive, const std::wstring& name, const std::wstring& command) {
  Key run;
  // Opens the key, or creates it when it is missing.
  LSTATUS status = RegCreateKeyExW(hive, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminator: a command of 10 characters is stored as 22
  // bytes.
  return RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
}

LSTATUS delete_run_value(HKEY hive, const std::wstring& name) {
  Key run;
  // Opens without creating, so a missing key gives ERROR_FILE_NOT_FOUND just as a missing value
  // does, and disable treats both as already done.
  LSTATUS status = RegOpenKeyExW(hive, run_key, 0, KEY_SET_VALUE, run.put());
  if (status != ERROR_SUCCESS) return status;
  return RegDeleteValueW(run.get(), name.c_str());
}

// True when the value exists; a missing key or value is false.
std::expected<bool, std::string> run_value_exists(HKEY hive, const std::wstring& name) {
  Key run;
  LSTATUS status = RegOpenKeyExW(hive, run_key, 0, KEY_QUERY_VALUE, run.put());
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return failure(status);
  status = RegQueryValueExW(run.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return failure(status);
  return true;
}

// The StartupApproved data of the entry, none when the key or the value is missing.
std::expected<std::optional<std::vector<BYTE>>, std::string> approval(HKEY hive, const std::wstring& name) {
  Key approved;
  LSTATUS status = RegOpenKeyExW(hive, startup_approved_key, 0, KEY_QUERY_VALUE, approved.put());
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (status != ERROR_SUCCESS) return failure(status);
  std::vector<BYTE> data(16);
  for (;;) {
    DWORD size = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(approved.get(), name.c_str(), nullptr, nullptr, data.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    // `size` now holds the length needed. The query is repeated in a loop because the value may
    // change between two calls.
    if (status == ERROR_MORE_DATA) {
      data.resize(size);
      continue;
    }
    if (status != ERROR_SUCCESS) return failure(status);
    // Cut to the true length, since switched_off counts from the end: for 12 bytes it must look at
    // bytes 4 to 11, not at the spare room behind them.
    data.resize(size);
    return data;
  }
}

// Explorer marks an entry switched off by a time stamp in the last 8 bytes.
bool switched_off(const std::vector<BYTE>& data) {
  if (data.size() < 8) return false;
  for (std::size_t i = data.size() - 8; i < data.size(); ++i)
    if (data[i] != 0) return true;
  return false;
}

class RegistryStartup final : public Startup {
 public:
  RegistryStartup(HKEY machine, HKEY user) : machine_(machine), user_(user) {}

  std::expected<void, std::string> enable(const std::string& name) override {
    auto program = running_executable();
    if (!program) return std::unexpected(program.error());
    const std::wstring value_name = wide(name);
    const std::wstring command = L"\"" + *program + L"\"";

    HKEY hive = machine_;
    LSTATUS status = write_run_value(hive, value_name, command);
    // Only a denied access leads to the user hive; another error is returned as it is.
    if (status == ERROR_ACCESS_DENIED) {
      hive = user_;
      status = write_run_value(hive, value_name, command);
    }
    if (status != ERROR_SUCCESS) return failure(status);

    // Only where Explorer keeps approvals already; the key is never created.
    Key approved;
    status = RegOpenKeyExW(hive, startup_approved_key, 0, KEY_SET_VALUE, approved.put());
    // The run value is already written, so a missing approval key still means success.
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return failure(status);
    // The other 11 bytes are zero, so the last 8 carry no time stamp and switched_off reads the
    // entry as on. This replaces an earlier switched-off mark.
    const BYTE enabled[12] = {0x02};
    status = RegSetValueExW(approved.get(), value_name.c_str(), 0, REG_BINARY, enabled, sizeof enabled);
    if (status != ERROR_SUCCESS) return failure(status);
    return {};
  }

  std::expected<void, std::string> disable(const std::string& name) override {
    const std::wstring value_name = wide(name);
    LSTATUS status = delete_run_value(machine_, value_name);
    // A denied access to the machine hive does not end the call, so that the user's own value is
    // still deleted.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_ACCESS_DENIED)
      return failure(status);
    status = delete_run_value(user_, value_name);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return failure(status);
    return {};
  }

  std::expected<bool, std::string> is_enabled(const std::string& name) override {
    const std::wstring value_name = wide(name);
    bool exists = false;
    for (HKEY hive : {machine_, user_}) {
      auto found = run_value_exists(hive, value_name);
      if (!found) return std::unexpected(found.error());
      if (*found) {
        exists = true;
        break;
      }
    }
    if (!exists) return false;
    for (HKEY hive : {machine_, user_}) {
      auto data = approval(hive, value_name);
      if (!data) return std::unexpected(data.error());
      // The outer test was for a registry error, this one for missing data. The first hive with
      // approval data decides, the machine hive before the user hive.
      if (*data) return !switched_off(**data);
    }
    // Without approval data in either hive, the run value alone means enabled.
    return true;
  }

 private:
  // Neither hive handle is closed here, so both must stay open as long as this object is used.
  HKEY machine_;
  HKEY user_;
};

}  // namespace

std::unique_ptr<Startup> make_registry_startup(HKEY machine, HKEY user) {
  return std::make_unique<RegistryStartup>(machine, user);
}

std::unique_ptr<Startup> make_startup() { return make_registry_startup(HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER); }

}  // namespace orvane::platform
