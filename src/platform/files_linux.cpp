/*
 * Creates directories, empties files and deletes files through direct system calls, turning a
 * failed call's errno into the text that os_error_text builds.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

namespace {
std::unexpected<std::string> last_error() { return std::unexpected(os_error_text(errno)); }
}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  if (::mkdir(dir.c_str(), 0777) == 0) return {};
  // Saved at once, since the path operations and stat below may overwrite errno.
  int err = errno;
  // With only "a" present, "a/b/c" fails with ENOENT, the recursion makes "a/b", and the second
  // mkdir makes "a/b/c".
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_dir_all(dir.parent_path()); !parent) return parent;
    if (::mkdir(dir.c_str(), 0777) == 0) return {};
    err = errno;
  }
  // EEXIST is success only for a directory, or a link to one. This also covers a directory created
  // by someone else in the meantime.
  struct stat st {};
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return std::unexpected(os_error_text(err));
}

std::expected<void, std::string> write_empty_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  ::close(fd);
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0) return last_error();
  return {};
}

}  // namespace orvane::platform
