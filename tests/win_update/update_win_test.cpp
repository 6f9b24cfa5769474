// The Windows updater against the local HTTPS server that run.sh starts, with releases that the
// real minisign tool signed there, and installs started by a child program.
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop/update/updater.h"
#include "fakes/eventually.h"
#include "fakes/update_check_cases.h"
#include "platform/installer.h"
#include "platform/win_error.h"
#include "support/utf16.h"

namespace orvane {
namespace {

using nlohmann::json;

std::string dir() {
  const char* d = std::getenv("ORVANE_UPDATE_TEST_DIR");
  return d ? d : "";
}
std::string at(const std::string& name) { return dir() + "\\" + name; }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_all(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct WinUpdate : ::testing::Test, fakes::UpdateFiles {
  void SetUp() override {
    ASSERT_FALSE(dir().empty()) << "run through run.sh, which starts the server";
    origin = "https://127.0.0.1:" + read_all(at("port"));
    settings.config.endpoints = {origin + "/latest.json"};
    settings.config.pubkey = read_all(at("pubkey"));
    settings.config.windows_install_mode = "passive";
    settings.current_version = "0.7.1";
    settings.extra_ca_file = at("cert.pem");
    settings.timeout = std::chrono::seconds(30);
    installer = read_all(at("installer.exe"));
    ASSERT_GT(installer.size(), 2u);
  }
  void TearDown() override {
    for (const char* name : {"latest.json", "latest.json.status", "latest.json.location", "OrvaneVoice-Setup.exe"}) remove(name);
  }

  void put(const std::string& name, std::string_view bytes) override { write_all(at("www\\" + name), bytes); }
  void remove(const std::string& name) override { DeleteFileW(wide(at("www\\" + name)).c_str()); }
  std::string read(const std::string& name) override { return read_all(at("www\\" + name)); }
  void publish(const std::string& version, const std::string& signature, const std::string& url_path = "/OrvaneVoice-Setup.exe") {
    put("latest.json", fakes::release_manifest(origin, version, signature, url_path));
  }
  std::unique_ptr<UpdateSession> session() { return fakes::session_of(*updater, settings); }

  std::string origin, installer;
  UpdaterSettings settings;
  std::unique_ptr<platform::InstallerStart> start = platform::make_installer_start();
  std::unique_ptr<Updater> updater = make_updater(*start);
};

TEST_F(WinUpdate, CheckOutcomes) { fakes::expect_check_outcomes(*this, origin, settings, *updater); }

// The download through WinHTTP and its bounds; the signature rules themselves do not depend on the
// client and are checked once, in the unit tests.
TEST_F(WinUpdate, DownloadVerifiesTheSignature) {
  const std::string good = read_all(at("exe.sig"));
  struct Case {
    const char* what;
    std::string served, signature, url_path;
    uint64_t bound;
    std::string error;  // empty: verified
  } cases[] = {
      {"signed", installer, good, "/OrvaneVoice-Setup.exe", max_installer_bytes, ""},
      {"missing file", installer, good, "/missing.exe", max_installer_bytes,
       "`Download request failed with status: 404 Not Found`"},
      {"announced above the bound", installer, good, "/endless-announced", max_installer_bytes,
       "the installer is larger than 512 MiB"},
      {"sent without end", installer, good, "/endless", 4 << 20, "the installer is larger than 512 MiB"},
  };
  for (const auto& c : cases) {
    put("OrvaneVoice-Setup.exe", c.served);
    publish("0.8.0", c.signature, c.url_path);
    settings.max_download = c.bound;
    auto s = session();
    auto record = s->check();
    ASSERT_TRUE(record && *record) << c.what << ": " << (record ? "" : record.error());
    auto bytes = s->download(**record);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.what << ": " << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer) << c.what;
      EXPECT_TRUE(fakes::requested(*this, "/OrvaneVoice-Setup.exe", "application/octet-stream")) << read("requests.log");
      // Bytes that change after the download fail the install step's own check.
      std::vector<uint8_t> changed = *bytes;
      changed.back() ^= 1;
      auto installed = s->install(**record, changed);
      ASSERT_FALSE(installed) << c.what;
      EXPECT_EQ(installed.error(), "The signature verification failed") << c.what;
    } else {
      ASSERT_FALSE(bytes) << c.what;
      EXPECT_EQ(bytes.error(), c.error) << c.what;
    }
  }
}

TEST_F(WinUpdate, TrustAndTimeLimit) {
  fakes::expect_trust_and_time_limit(*this, origin, settings, *updater, at("other-cert.pem"));
}

// A request that is still under way at its deadline ends there, whichever phase it is in, and is
// answered as any time-out of the client; nothing of a body that has begun is returned.
TEST_F(WinUpdate, EachRequestEndsAtItsDeadline) {
  const auto deadline = std::chrono::milliseconds(1500);
  // Wine's WinHTTP has no texts of its own; the client then names the code.
  std::string timed_out = platform::system_message(ERROR_WINHTTP_TIMEOUT, GetModuleHandleW(L"winhttp.dll"));
  if (timed_out.empty()) timed_out = "WinHTTP error " + std::to_string(ERROR_WINHTTP_TIMEOUT);
  const std::string silent = "https://127.0.0.1:" + read_all(at("port-silent")) + "/latest.json";
  struct Case {
    const char* what;
    std::string url;
  } cases[] = {
      {"status line and headers a byte a second", origin + "/drip-head"},
      {"body a byte a second", origin + "/drip-body"},
      {"TLS handshake never answered", silent},
  };
  for (const auto& c : cases) {
    auto begin = std::chrono::steady_clock::now();
    auto got = platform::http_get({c.url, {}, deadline, settings.extra_ca_file});
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(got) << c.what << ": a response of " << got->body.size() << " bytes";
    EXPECT_EQ(got.error().text, "error sending request for url (" + c.url + "): " + timed_out) << c.what;
    EXPECT_FALSE(got.error().too_large) << c.what;
    EXPECT_GE(took, deadline - std::chrono::milliseconds(50)) << c.what;
    EXPECT_LT(took, deadline + std::chrono::milliseconds(1000)) << c.what;
  }
}

struct Finished {
  DWORD code = 0;
  std::string out;
};

// Runs a program of this directory with `arguments` and waits for it; its status and output.
Finished run_sibling(const std::wstring& program, const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path = path.substr(0, path.find_last_of(L'\\') + 1) + program;
  std::wstring command = L"\"" + path + L"\" " + arguments;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  Finished result{9999, ""};
  if (!CreatePipe(&read, &write, &inherit, 0)) return result;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  CloseHandle(write);
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) result.out.append(buffer, got);
    WaitForSingleObject(process.hProcess, 120000);
    GetExitCodeProcess(process.hProcess, &result.code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(read);
  return result;
}

// What the test installer wrote once it ran: its clean-up line and its command line.
std::optional<std::wstring> installer_report(const std::string& path) {
  std::string bytes;
  if (!fakes::eventually([&] { return !(bytes = read_all(path)).empty(); }, std::chrono::seconds(60))) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// How many folders the installer start has made in the temporary folder.
size_t update_folders() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((std::wstring(temp, n) + L"orvane-update-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  size_t count = 0;
  do ++count;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

// A child program makes the install call: the installer is started with the child's own arguments
// after the registered clean-up, and the child ends with status 0 without a reply. The MSI-shaped
// package goes to Wine's own msiexec (whose command line the parameter table test holds), so only
// the child's ending and its clean-up are seen here. A file that is no program is refused.
TEST_F(WinUpdate, InstallStartsTheInstallerAndEnds) {
  struct Case {
    const char* what;
    std::string package, signature;
    std::wstring parameters;  // empty: the started program reports nothing
    std::string temp;         // non-empty: the temporary folder the child is given
  } cases[] = {
      {"nsis", "installer.exe", "exe.sig", L"/P /UPDATE /R /ARGS --minimized \"a b\" \"\" \"x/y\"", ""},
      {"msi", "installer.msi", "msi.sig", L"", ""},
      {"no temporary folder", "installer.exe", "exe.sig", L"", at("missing\\folder")},
      {"not a program", "broken.exe", "broken.sig", L"", ""},
  };
  wchar_t temp_now[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", temp_now, MAX_PATH);
  for (const auto& c : cases) {
    const std::string out = at(std::string("installer-") + c.what + ".txt");
    const std::string marker = at(std::string("cleanup-") + c.what);
    put("OrvaneVoice-Setup.exe", read_all(at(c.package)));
    put("latest.json", json{{"version", "0.8.0"},
                            {"url", origin + "/OrvaneVoice-Setup.exe"},
                            {"signature", read_all(at(c.signature))}}
                           .dump());
    SetEnvironmentVariableW(L"ORVANE_TEST_ORIGIN", wide(origin).c_str());
    SetEnvironmentVariableW(L"ORVANE_TEST_PUBKEY", wide(settings.config.pubkey).c_str());
    SetEnvironmentVariableW(L"ORVANE_TEST_CERT_FILE", wide(settings.extra_ca_file).c_str());
    SetEnvironmentVariableW(L"ORVANE_TEST_CLEANUP_MARKER", wide(marker).c_str());
    SetEnvironmentVariableW(L"ORVANE_TEST_INSTALLER_OUT", wide(out).c_str());
    SetEnvironmentVariableW(L"TMP", c.temp.empty() ? temp_now : wide(c.temp).c_str());
    size_t folders_before = update_folders();
    auto child = run_sibling(L"update_install_child.exe", L"--minimized \"a b\" \"\" x/y");
    SetEnvironmentVariableW(L"TMP", temp_now);

    if (c.package == "broken.exe") {
      // ShellExecuteW refuses the file: the system's text for its result, after the clean-up, and
      // the written file is gone again.
      EXPECT_EQ(child.code, 3u) << c.what << ": " << child.out;
      EXPECT_NE(child.out.find("(os error 11)"), std::string::npos) << child.out;
      EXPECT_EQ(read_all(marker), "cleaned up") << c.what;
      EXPECT_EQ(update_folders(), folders_before) << c.what;
      continue;
    }
    if (!c.temp.empty()) {
      // The file cannot be written: the system's text is the reply, and nothing is started.
      EXPECT_EQ(child.code, 3u) << c.what << ": " << child.out;
      EXPECT_NE(child.out.find("(os error 3)"), std::string::npos) << child.out;
      EXPECT_EQ(read_all(marker), "") << c.what << ": no clean-up without a start";
      continue;
    }
    EXPECT_EQ(child.code, 0u) << c.what << ": " << child.out;
    EXPECT_EQ(child.out, "") << c.what << ": no reply";
    EXPECT_EQ(read_all(marker), "cleaned up") << c.what;
    if (c.parameters.empty()) continue;
    auto report = installer_report(out);
    ASSERT_TRUE(report) << c.what << ": the installer did not run";
    EXPECT_TRUE(report->starts_with(L"cleaned-up\n")) << c.what << ": the clean-up runs before the start";
    std::wstring line = report->substr(report->find(L'\n') + 1);
    std::string shown = narrow(line);
    EXPECT_NE(line.find(L"\\orvane-update-"), std::wstring::npos) << shown;
    EXPECT_NE(line.find(L"\\OrvaneVoice-Setup.exe"), std::wstring::npos) << shown;
    EXPECT_TRUE(line.ends_with(L" " + c.parameters)) << shown;
    // The started installer's folder stays, as for a real one; the test's own is cleared.
    if (line.starts_with(L"\"")) {
      std::wstring file = line.substr(1, line.find(L'"', 1) - 1);
      (void)fakes::eventually([&] { return DeleteFileW(file.c_str()) != 0; });
      RemoveDirectoryW(file.substr(0, file.find_last_of(L'\\')).c_str());
    }
  }
}

}  // namespace
}  // namespace orvane
