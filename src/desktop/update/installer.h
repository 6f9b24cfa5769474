#pragma once
// Starting a verified installer: its command line and the texts for a failed start.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "desktop/update/updater.h"

namespace orvane {

// What ShellExecuteW is handed: the file to open and its parameters.
struct InstallerCommand {
  std::string file;
  std::string parameters;
  bool operator==(const InstallerCommand&) const = default;
};

// NSIS: the package itself in passive mode with the program's arguments; MSI: msiexec under
// `system_root` (plain "msiexec.exe" when there is none) with the package.
InstallerCommand installer_command(InstallerKind kind, const std::string& package, const std::vector<std::string>& program_args,
                                   const std::optional<std::string>& system_root);

// One argument as the started program's command-line parser reads it back.
std::string quote_argument(const std::string& arg);

// The error text for a ShellExecuteW result of 32 or less; `system_text` gives the system's text
// for an error code.
std::string installer_start_failure(intptr_t result, const std::function<std::string(int)>& system_text);

// Writes the package, runs `before_exit`, starts it and ends the process; returns only with the
// error text (or with success when the installer start is a fake that does not end the process).
std::expected<void, std::string> start_installer(platform::InstallerStart& host, InstallerKind kind,
                                                 std::span<const uint8_t> bytes, const std::function<void()>& before_exit);

}  // namespace orvane
