// The installer's command line, the texts of a failed start and the order of the start's steps.
#include <gtest/gtest.h>

#include "desktop/update/installer.h"
#include "platform/installer.h"

namespace orvane {
namespace {

TEST(InstallerCommand, ParametersByKind) {
  using K = InstallerKind;
  const std::string exe = "C:\\Temp\\orvane-update-1\\OrvaneVoice-Setup.exe";
  const std::string msi = "C:\\Temp\\orvane-update-1\\OrvaneVoice-Setup.msi";
  struct Case {
    const char* what;
    K kind;
    std::string package;
    std::vector<std::string> args;
    std::optional<std::string> system_root;
    InstallerCommand expected;
  } cases[] = {
      {"nsis, no arguments", K::nsis, exe, {}, "C:\\windows", {exe, "/P /UPDATE /R /ARGS"}},
      {"nsis, plain arguments", K::nsis, exe, {"--minimized", "C:\\dir\\"}, std::nullopt,
       {exe, "/P /UPDATE /R /ARGS --minimized C:\\dir\\"}},
      {"nsis, quoted by the rule", K::nsis, exe, {"", "a b", "a\tb", "x/y", "-v"}, std::nullopt,
       {exe, "/P /UPDATE /R /ARGS \"\" \"a b\" \"a\tb\" \"x/y\" -v"}},
      // A quote or a backslash before the closing quote would otherwise change the arguments the
      // installer reads back.
      {"nsis, quote inside", K::nsis, exe, {"say \"hi\""}, std::nullopt, {exe, "/P /UPDATE /R /ARGS \"say \\\"hi\\\"\""}},
      {"nsis, bare quote", K::nsis, exe, {"a\"b"}, std::nullopt, {exe, "/P /UPDATE /R /ARGS \"a\\\"b\""}},
      {"nsis, backslash before the closing quote", K::nsis, exe, {"C:\\my dir\\"}, std::nullopt,
       {exe, "/P /UPDATE /R /ARGS \"C:\\my dir\\\\\""}},
      {"msi under SYSTEMROOT", K::msi, msi, {"--minimized", "a b"}, "C:\\windows",
       {"C:\\windows\\System32\\msiexec.exe",
        "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--minimized a b\""}},
      {"msi without SYSTEMROOT", K::msi, msi, {}, std::nullopt,
       {"msiexec.exe", "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""}},
      // Every separator stays, also around empty arguments.
      {"msi, empty first argument", K::msi, msi, {"", "a"}, "C:\\windows",
       {"C:\\windows\\System32\\msiexec.exe",
        "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\" a\""}},
      {"msi, empty arguments around and between", K::msi, msi, {"", "", "a", "", "b", ""}, std::nullopt,
       {"msiexec.exe", "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"  a  b \""}},
      {"msi, one empty argument", K::msi, msi, {""}, std::nullopt,
       {"msiexec.exe", "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""}},
      {"msi, two empty arguments", K::msi, msi, {"", ""}, std::nullopt,
       {"msiexec.exe", "/i " + msi + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\" \""}},
      {"msi, package path with a space, quote in an argument", K::msi, "C:\\Users\\A B\\x.msi", {"say \"hi\""}, "D:\\win",
       {"D:\\win\\System32\\msiexec.exe",
        "/i \"C:\\Users\\A B\\x.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"say \"\"hi\"\"\""}},
  };
  for (const auto& c : cases) {
    auto got = installer_command(c.kind, c.package, c.args, c.system_root);
    EXPECT_EQ(got.file, c.expected.file) << c.what;
    EXPECT_EQ(got.parameters, c.expected.parameters) << c.what;
  }
}

TEST(InstallerCommand, FailedStartTexts) {
  auto system_text = [](int code) { return "system text " + std::to_string(code); };
  struct Case {
    intptr_t result;
    std::string text;
  } cases[] = {
      {0, "the system is out of memory or resources"},
      {2, "system text 2"},
      {3, "system text 3"},
      {5, "system text 5"},
      {8, "system text 8"},
      {11, "system text 11"},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {4, "ShellExecuteW failed with code 4"},
      {12, "ShellExecuteW failed with code 12"},
      {-1, "ShellExecuteW failed with code -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_start_failure(c.result, system_text), c.text) << c.result;
}

struct FakeInstallerStart : platform::InstallerStart {
  struct File : platform::InstallerFile {
    File(FakeInstallerStart& h, std::string p) : host(h), path_(std::move(p)) {}
    const std::string& path() const override { return path_; }
    void discard() override { host.calls.push_back("discard"); }
    FakeInstallerStart& host;
    std::string path_;
  };
  std::expected<std::unique_ptr<platform::InstallerFile>, std::string> write(std::span<const uint8_t> bytes,
                                                                              const std::string& name) override {
    calls.push_back("write " + name + " " + std::to_string(bytes.size()));
    if (!write_error.empty()) return std::unexpected(write_error);
    return std::make_unique<File>(*this, "T:\\d\\" + name);
  }
  intptr_t shell_execute(const std::string& file, const std::string& parameters) override {
    calls.push_back("shell_execute " + file + " | " + parameters);
    return result;
  }
  std::string error_text(int code) override { return "error " + std::to_string(code); }
  std::optional<std::string> system_root() override { return "W:"; }
  std::vector<std::string> program_arguments() override { return {"a b", "-x"}; }
  void end_process() override { calls.push_back("end_process"); }

  std::string write_error;
  intptr_t result = 42;
  std::vector<std::string> calls;
};

TEST(InstallerStart, StepsInOrder) {
  const std::vector<uint8_t> bytes{'M', 'Z', 1};
  const std::string nsis_start = "shell_execute T:\\d\\OrvaneVoice-Setup.exe | /P /UPDATE /R /ARGS \"a b\" -x";
  struct Case {
    const char* what;
    InstallerKind kind;
    std::string write_error;
    intptr_t result;
    std::optional<std::string> error;
    std::vector<std::string> calls;
  } cases[] = {
      {"nsis started", InstallerKind::nsis, "", 33, std::nullopt,
       {"write OrvaneVoice-Setup.exe 3", "clean-up", nsis_start, "end_process"}},
      {"msi started", InstallerKind::msi, "", 42, std::nullopt,
       {"write OrvaneVoice-Setup.msi 3", "clean-up",
        "shell_execute W:\\System32\\msiexec.exe | /i T:\\d\\OrvaneVoice-Setup.msi /passive /promptrestart "
        "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"a b -x\"",
        "end_process"}},
      {"start refused", InstallerKind::nsis, "", 5, "error 5",
       {"write OrvaneVoice-Setup.exe 3", "clean-up", nsis_start, "discard"}},
      {"file not written", InstallerKind::nsis, "Access is denied. (os error 5)", 42, "Access is denied. (os error 5)",
       {"write OrvaneVoice-Setup.exe 3"}},
  };
  for (const auto& c : cases) {
    FakeInstallerStart host;
    host.write_error = c.write_error;
    host.result = c.result;
    auto r = start_installer(host, c.kind, bytes, [&host] { host.calls.push_back("clean-up"); });
    EXPECT_EQ(r.has_value(), !c.error) << c.what;
    if (!r && c.error) {
      EXPECT_EQ(r.error(), *c.error) << c.what;
    }
    EXPECT_EQ(host.calls, c.calls) << c.what;
  }
}

}  // namespace
}  // namespace orvane
