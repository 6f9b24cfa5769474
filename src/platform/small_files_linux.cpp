/*
 * Opens files below a directory descriptor without crossing a symbolic link, and reads small ones
 * whole into a buffer the caller owns. Opening tries a single openat2 call; once that is refused
 * with ENOSYS or EPERM, a shared flag sends this call and later ones through a walk of one openat
 * per component. The reader returns a view into the caller's buffer, so the text lasts only as
 * long as that buffer.
 */
#include "platform/small_files_linux.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace orvane::platform {

std::atomic<bool> openat2_unavailable{false};

namespace {

// One openat per component; each directory is opened without following a link.
int open_component_wise(int dir, const char* path, int flags) {
  int current = dir;
  const char* rest = path;
  for (;;) {
    const char* slash = std::strchr(rest, '/');
    if (!slash) {
      int fd = openat(current, rest, flags | O_NOFOLLOW | O_CLOEXEC);
      int saved = errno;
      // `dir` belongs to the caller, so only descriptors this walk opened are closed. errno is put
      // back afterwards because close may overwrite it.
      if (current != dir) close(current);
      errno = saved;
      return fd;
    }
    char name[256];
    const std::size_t length = static_cast<std::size_t>(slash - rest);
    // An empty component, as in "a//b", fails like a missing file, and so does one of 256 bytes or
    // more, which would leave no room for the terminator.
    if (length == 0 || length >= sizeof name) {
      if (current != dir) close(current);
      errno = ENOENT;
      return -1;
    }
    std::memcpy(name, rest, length);
    name[length] = '\0';
    // O_PATH needs no read permission on the directory and is enough as the base of the next
    // openat.
    int next = openat(current, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    if (current != dir) close(current);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    current = next;
    rest = slash + 1;
  }
}

}  // namespace

int open_no_links(int dir, const char* path, int flags) {
  if (!openat2_unavailable.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    int fd = static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
    // Older kernels lack it; some sandboxes refuse it outright.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    // Relaxed order suffices because the flag guards no other data: a thread that misses it just
    // tries openat2 once more.
    openat2_unavailable.store(true, std::memory_order_relaxed);
  }
  return open_component_wise(dir, path, flags);
}

std::optional<std::string_view> read_small_file(int fd, char* buffer, std::size_t limit) {
  std::size_t got = 0;
  for (;;) {
    // One byte beyond the limit is asked for, to tell a full file from one too large. With a limit
    // of 4, a 4-byte file gives 4 of 5 and ends the loop; a 5-byte file gives 5 and is refused.
    const std::size_t want = limit + 1 - got;
    ssize_t n = read(fd, buffer + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
    if (got > limit) return std::nullopt;
    // procfs, sysfs and regular files give a small file whole in one read: a short read is
    // its end, which saves the extra call that would see it.
    if (n == 0 || static_cast<std::size_t>(n) < want) break;
  }
  return std::string_view(buffer, got);
}

std::optional<std::string_view> read_small_file(const char* path, char* buffer, std::size_t limit) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_small_file(fd, buffer, limit);
  close(fd);
  return text;
}

std::optional<int64_t> parse_decimal(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole trimmed text: " -12\n" gives -12, while "12 kB", "+5" and
  // values outside int64_t give none.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace orvane::platform
