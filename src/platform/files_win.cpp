/*
 * Creates directories, empties files and deletes files through Win32 calls, turning a failed
 * call's last-error code into the text that os_error_text builds.
 */
#include "platform/files.h"

#include <windows.h>

#include "platform/win_error.h"

namespace orvane::platform {

namespace {
std::unexpected<std::string> error_of(DWORD code) { return std::unexpected(os_error_text(static_cast<int>(code))); }
}  // namespace

std::string os_error_text(int code) {
  std::string description = system_message(static_cast<uint32_t>(code));
  // Keeps the text in its usual form when the system has no message for the code.
  if (description.empty()) description = "Unknown error";
  return description + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
  DWORD err = GetLastError();
  // Only a missing parent is worth the recursion. It stops at a path without a parent or one that
  // is its own parent, such as a root.
  if (err == ERROR_PATH_NOT_FOUND && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
    if (CreateDirectoryW(dir.c_str(), nullptr)) return {};
    err = GetLastError();
  }
  if (err == ERROR_ALREADY_EXISTS) {
    // A file of the same name gives the same error, so the attributes decide. This call may change
    // the last error; err still holds the one to report.
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return error_of(err);
}

std::expected<void, std::string> write_empty_file(const std::filesystem::path& file) {
  // CREATE_ALWAYS truncates an existing file, but is denied when that file is hidden or a system
  // file.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error_of(GetLastError());
  CloseHandle(h);
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& file) {
  if (!DeleteFileW(file.c_str())) return error_of(GetLastError());
  return {};
}

}  // namespace orvane::platform
