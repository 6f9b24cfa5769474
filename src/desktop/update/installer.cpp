/*
 * Writes an installer package to a file, starts it with a command line that fits its kind and ends
 * this process. An NSIS package is started directly, while an MSI package is passed to msiexec. If
 * the start fails, the written file is discarded and the result code becomes an error text for the
 * caller.
 */
#include "desktop/update/installer.h"

#include "platform/installer.h"

namespace orvane {

std::string quote_argument(const std::string& arg) {
  // A double quote inside would end the quoted item early, so it is quoted and escaped as well.
  if (!arg.empty() && arg.find_first_of(" \t/\"") == std::string::npos) return arg;
  // An empty argument gets here too and becomes a pair of quotes, so it keeps its place in the
  // command line.
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    // Held back until the next character shows whether a quote follows. One backslash before a
    // quote becomes 1 * 2 + 1 = 3, two for itself and one to escape the quote; before any other
    // character it stays single.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a double quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  return out + '"';
}

InstallerCommand installer_command(InstallerKind kind, const std::string& package, const std::vector<std::string>& program_args,
                                   const std::optional<std::string>& system_root) {
  if (kind == InstallerKind::nsis) {
    std::string parameters = "/P /UPDATE /R /ARGS";
    for (const auto& arg : program_args) parameters += " " + quote_argument(arg);
    return {package, parameters};
  }
  // Arguments are joined with single spaces into one property value: -a and b"c become -a b""c.
  std::string launch_args;
  for (size_t i = 0; i < program_args.size(); ++i) {
    const std::string& arg = program_args[i];
    if (i > 0) launch_args += ' ';  // also after an empty argument
    // Inside a quoted property value msiexec reads "" as one double quote.
    for (char c : arg) launch_args += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  std::string msiexec = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  return {msiexec, "/i " + quote_argument(package) + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"" +
                       launch_args + "\""};
}

std::string installer_start_failure(intptr_t result, const std::function<std::string(int)>& system_text) {
  switch (result) {
    case 0: return "the system is out of memory or resources";
    // These results have the same values as the system's own error codes, so its message text
    // applies.
    case 2: case 3: case 5: case 8: case 11: return system_text(static_cast<int>(result));
    case 26: return "a sharing violation occurred";
    case 27: case 31: return "no application is associated with the installer";
    case 28: case 29: case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    default: return "ShellExecuteW failed with code " + std::to_string(result);
  }
}

std::expected<void, std::string> start_installer(platform::InstallerStart& host, InstallerKind kind,
                                                 std::span<const uint8_t> bytes, const std::function<void()>& before_exit) {
  auto file = host.write(bytes, kind == InstallerKind::nsis ? "OrvaneVoice-Setup.exe" : "OrvaneVoice-Setup.msi");
  // Returning here leaves before_exit uncalled.
  if (!file) return std::unexpected(file.error());
  auto command = installer_command(kind, (*file)->path(), host.program_arguments(), host.system_root());
  // Has to run before the start, because success leads straight to the end of the process. It has
  // therefore also run when the start fails and the program carries on.
  if (before_exit) before_exit();
  intptr_t result = host.shell_execute(command.file, command.parameters);
  if (result > 32) {
    host.end_process();
    return {};
  }
  (*file)->discard();
  return std::unexpected(installer_start_failure(result, [&host](int code) { return host.error_text(code); }));
}

}  // namespace orvane
