#pragma once
// The few file operations whose failures reach a page: the error is the system's text for the
// OS error, "<description> (os error <code>)".
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::platform {

// Creates the directory and any missing parents; an existing directory is fine.
std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir);
// Creates the file empty, or truncates it.
std::expected<void, std::string> write_empty_file(const std::filesystem::path& file);
// Deletes a file; a directory is refused.
std::expected<void, std::string> remove_file(const std::filesystem::path& file);

// "<description> (os error <code>)" for an OS error code (errno on Linux, a Win32 error code on
// Windows).
std::string os_error_text(int code);

}  // namespace orvane::platform
