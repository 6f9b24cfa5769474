/*
 * Keeps a per-user XDG autostart entry, a .desktop file named after the caller's name, that runs
 * the current executable at login. Enabling finds the executable's path, makes the autostart
 * directory and replaces the entry in one step; disabling deletes the file; the query reads it
 * back and looks for keys that switch it off. All three work out the file's path from the
 * environment at each call and hold no state between calls, so the file itself is the only record.
 */
#include "platform/startup_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/startup.h"
#include "support/trim.h"

namespace orvane::platform {

namespace {

std::expected<std::string, std::string> running_executable() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected(os_error_text(errno));
    // readlink cuts a long path without an error and adds no terminator. A result that fills the
    // buffer may therefore be cut, and only a shorter one is accepted: a 256-byte path is read
    // again with 512.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& file, const std::string& text) {
  // Written beside the entry and renamed over it, so a reader never sees half an entry.
  auto temporary = file;
  // The temporary name is in the same directory, which keeps both names on one file system, as
  // rename requires.
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close and unlink may change errno.
      int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // A delayed write error can surface at close, so the rename happens only after close succeeds.
  // On failure the earlier entry stays as it was.
  if (::close(fd) != 0 || ::rename(temporary.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

// The escapes of a desktop-entry string value.
std::string escape_string(std::string_view value) {
  // A single pass over the input, so the backslashes added here are not escaped again.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

class XdgAutostart final : public Startup {
 public:
  std::expected<void, std::string> enable(const std::string& name) override {
    auto file = entry_path(name);
    if (!file) return std::unexpected(file.error());
    auto program = running_executable();
    if (!program) return std::unexpected(program.error());
    if (auto made = create_dir_all(file->parent_path()); !made) return made;
    // The whole entry is written anew, so a Hidden=true left in an earlier one is gone after
    // enabling.
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + escape_string(name) +
                        "\nExec=" + desktop_exec_value(*program) + "\nX-GNOME-Autostart-enabled=true\n";
    return write_whole_file(*file, entry);
  }

  std::expected<void, std::string> disable(const std::string& name) override {
    auto file = entry_path(name);
    if (!file) return std::unexpected(file.error());
    // An entry that is already missing counts as disabled, so a repeated call succeeds.
    if (::unlink(file->c_str()) != 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
    return {};
  }

  std::expected<bool, std::string> is_enabled(const std::string& name) override {
    auto file = entry_path(name);
    if (!file) return std::unexpected(file.error());
    int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return false;
      return std::unexpected(os_error_text(errno));
    }
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return std::unexpected(os_error_text(err));
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A file that exists can still be switched off by its keys, so its content decides.
    return autostart_entry_enabled(text);
  }

 private:
  static std::expected<std::filesystem::path, std::string> entry_path(const std::string& name) {
    auto dir = autostart_dir();
    if (!dir) return std::unexpected("unknown path");
    return *dir / (name + ".desktop");
  }

};

}  // namespace

std::optional<std::filesystem::path> autostart_dir() {
  // Relative values are to be ignored, as the base-directory rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty value fails this test like a relative one, and HOME is tried next: HOME=/home/u gives
  // /home/u/.config/autostart.
  if (config && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::string desktop_exec_value(std::string_view program) {
  // One quoted argument: inside the quotes the characters with a meaning get a backslash, and a
  // percent sign is doubled so that it is no field code. The string-value escapes come on top.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  // This must come after the quoting, because a reader undoes the string escapes first and the
  // quoting second. A "$" becomes "\$" in the loop and "\\$" here; a single backslash ends up as
  // four.
  return escape_string(quoted);
}

bool autostart_entry_enabled(std::string_view entry) {
  bool in_main_group = false;
  std::istringstream lines{std::string(entry)};
  std::string raw;
  while (std::getline(lines, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Each group header sets the flag afresh, so the same keys in another group, such as a
      // desktop action, have no effect.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = trim(line.substr(0, eq));
    auto value = trim(line.substr(eq + 1));
    // Either key alone switches the entry off, whatever follows it. The match is exact and
    // case-sensitive, and an entry with neither key counts as enabled.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::unique_ptr<Startup> make_startup() { return std::make_unique<XdgAutostart>(); }

}  // namespace orvane::platform
