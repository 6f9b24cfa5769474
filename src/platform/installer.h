#pragma once
// What starting a downloaded installer needs of the system: a file nobody else can change, the
// shell-execute call, the program's own arguments and the end of the process.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::platform {

// A written installer, held open so that it cannot be changed, replaced or removed until released.
class InstallerFile {
 public:
  virtual ~InstallerFile() = default;
  virtual const std::string& path() const = 0;  // UTF-8
  // Releases the file and removes it with its directory: the start failed.
  virtual void discard() = 0;
};

struct InstallerStart {
  virtual ~InstallerStart() = default;
  // A new file `name` in a new temporary directory holding `bytes`, or the system's error text.
  virtual std::expected<std::unique_ptr<InstallerFile>, std::string> write(std::span<const uint8_t> bytes,
                                                                            const std::string& name) = 0;
  // ShellExecuteW with no owner window, "open", no working directory and SW_SHOW: its result.
  virtual intptr_t shell_execute(const std::string& file, const std::string& parameters) = 0;
  // The system's description of an error code.
  virtual std::string error_text(int code) = 0;
  // The folder that the environment variable SYSTEMROOT names.
  virtual std::optional<std::string> system_root() = 0;
  // The program's own command-line arguments, all but the program path.
  virtual std::vector<std::string> program_arguments() = 0;
  // Ends the process at once with exit code 0; only fakes return.
  virtual void end_process() = 0;
};

std::unique_ptr<InstallerStart> make_installer_start();

}  // namespace orvane::platform
