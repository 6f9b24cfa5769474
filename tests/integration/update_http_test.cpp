// The Linux updater against a local HTTPS server with a certificate of its own, and releases signed
// by the real minisign tool.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

using namespace std::string_literals;

#include <sys/wait.h>
#include <unistd.h>

#include "desktop/update/update_client.h"
#include "fakes/eventually.h"
#include "fakes/fake_shell.h"
#include "fakes/update_check_cases.h"
#include "fakes/fake_updater_signing.h"
#include "platform/facilities.h"
#include "desktop/update/updater.h"
#include "platform/installer.h"

namespace orvane {
namespace {

using fakes::read_all;
using fakes::write_all;
using nlohmann::json;


// Runs the updater's check, download and install steps over real TLS, with a directory, signing
// key, certificates and server process made anew for each test. SetUp starts the server on the www
// directory and fills settings with its origin, its certificate and the public key. A test then
// puts files into www, publishes a signed manifest, opens a session from settings, and passes the
// record from check() on to download() and install(). Changes to settings come before session(),
// and TearDown stops the server.
class UpdateServer : public ::testing::Test, public fakes::UpdateFiles {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key.generate()) << "the minisign tool made no key";
    const auto& d = dir.path();
    std::filesystem::create_directories(d / "www");
    // The empty prefix makes the pair the server gets, and other- makes a second pair whose
    // certificate serves TrustAndTimeLimit as one the server does not use. The address stands in
    // subjectAltName as an IP entry because TLS clients match a numeric host against that.
    for (const char* name : {"", "other-"}) {
      std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                        "subjectAltName=IP:127.0.0.1 -keyout '" + (d / (name + "key.pem"s)).string() + "' -out '" +
                        (d / (name + "cert.pem"s)).string() + "' >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    const std::string script = ORVANE_TEST_DATA_DIR "/update/server.py";
    server = fork();
    if (server == 0) {
      execlp("python3", "python3", script.c_str(), (d / "www").c_str(), (d / "cert.pem").c_str(),
             (d / "key.pem").c_str(), (d / "port").c_str(), nullptr);
      // Reached only when execlp fails. _exit leaves the forked copy of the test process without
      // running its exit handlers or flushing its copied output buffers.
      _exit(127);
    }
    // The port is known only from the file whose path the script got, so origin and everything
    // built from it must come after this wait.
    ASSERT_TRUE(fakes::eventually([&] { return std::filesystem::exists(d / "port"); }))
        << "the HTTPS server did not start";
    origin = "https://127.0.0.1:" + read_all(d / "port");
    settings.config.endpoints = {origin + "/latest.json"};
    settings.config.pubkey = key.pubkey();
    settings.config.windows_install_mode = "passive";
    settings.current_version = "0.7.1";
    settings.extra_ca_file = (d / "cert.pem").string();
    settings.timeout = std::chrono::seconds(20);
  }
  void TearDown() override {
    // The pid is still -1 when SetUp stopped before the fork or the fork failed, and kill with -1
    // would signal every process this user may signal.
    if (server > 0) {
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
  }

  void put(const std::string& name, std::string_view bytes) override { write_all(dir.path() / "www" / name, bytes); }
  void remove(const std::string& name) override { std::filesystem::remove(dir.path() / "www" / name); }
  std::string read(const std::string& name) override { return read_all(dir.path() / "www" / name); }
  // A release manifest naming the installer on this server.
  void publish(const std::string& version, const std::string& signature, const std::string& url_path = "/OrvaneVoice-Setup.exe") {
    put("latest.json", fakes::release_manifest(origin, version, signature, url_path));
  }
  std::unique_ptr<UpdateSession> session() { return fakes::session_of(*updater, settings); }

  fakes::TempDir dir;
  fakes::SigningKey key;
  pid_t server = -1;
  std::string origin;
  UpdaterSettings settings;
  std::unique_ptr<platform::InstallerStart> installer_start = platform::make_installer_start();
  // Declared after installer_start because it is built from a reference to it: members are
  // initialised in this order and destroyed in reverse.
  std::unique_ptr<Updater> updater = make_updater(*installer_start);
  // The s suffix keeps all 13 bytes; as a plain C string the value would end at the NUL after
  // three.
  const std::string installer = "MZ\x90\0installer"s;
};

TEST_F(UpdateServer, CheckOutcomes) { fakes::expect_check_outcomes(*this, origin, settings, *updater); }

// The download through libcurl, checked before it is handed on; the signature rules themselves do
// not depend on the client and are checked once, in the unit tests.
TEST_F(UpdateServer, DownloadVerifiesTheSignature) {
  put("OrvaneVoice-Setup.exe", installer);
  struct Case {
    const char* what;
    std::string version, signature, url_path, error;  // empty error: verified
  } cases[] = {
      {"signed", "0.8.0", key.sign(installer, "timestamp:1\tversion:0.8.0"), "/OrvaneVoice-Setup.exe", ""},
      {"other bytes signed", "0.8.0", key.sign("MZ other", "version:0.8.0"), "/OrvaneVoice-Setup.exe",
       "The signature verification failed"},
      {"missing file", "0.8.0", key.sign(installer, "version:0.8.0"), "/missing.exe",
       "`Download request failed with status: 404 Not Found`"},
  };
  // The file stays the same for all cases and only the manifest changes. In the second case the
  // signature is from the right key but covers "MZ other", so it can fail only against the
  // downloaded bytes.
  for (const auto& c : cases) {
    publish(c.version, c.signature, c.url_path);
    auto s = session();
    auto record = s->check();
    ASSERT_TRUE(record && *record) << c.what;
    auto bytes = s->download(**record);
    if (c.error.empty()) {
      ASSERT_TRUE(bytes) << c.what << ": " << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer) << c.what;
      EXPECT_TRUE(fakes::requested(*this, "/OrvaneVoice-Setup.exe", "application/octet-stream")) << read("requests.log");
      // Releases are Windows installers: this system refuses to run them, after the check.
      auto installed = s->install(**record, *bytes);
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), "installing updates is not supported on Linux: the release is a Windows installer");
    } else {
      ASSERT_FALSE(bytes) << c.what;
      EXPECT_EQ(bytes.error(), c.error) << c.what;
    }
  }
}

TEST_F(UpdateServer, TrustAndTimeLimit) {
  fakes::expect_trust_and_time_limit(*this, origin, settings, *updater, (dir.path() / "other-cert.pem").string());
}

// The installer has an upper bound (the manifest's is among the check outcomes); a server that
// sends without end is stopped at the bound, announced or not.
TEST_F(UpdateServer, InstallerSizeBound) {
  struct Case {
    const char* path;
    uint64_t bound;
  } cases[] = {{"/endless-announced", max_installer_bytes}, {"/endless", 4 << 20}};
  for (const auto& c : cases) {
    publish("0.8.0", key.sign(installer, "version:0.8.0"), c.path);
    // Set before session() so that the new session sees it. Without an announced length the data
    // has to arrive up to the bound, so /endless uses 4 MiB to keep the transfer short.
    settings.max_download = c.bound;
    auto s = session();
    auto record = s->check();
    ASSERT_TRUE(record && *record) << c.path;
    auto bytes = s->download(**record);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error(), "the installer is larger than 512 MiB") << c.path;
  }
}

// Bytes that change after the download are refused by the install step's own check.
TEST_F(UpdateServer, InstallChecksTheSignatureAgain) {
  put("OrvaneVoice-Setup.exe", installer);
  publish("0.8.0", key.sign(installer, "version:0.8.0"));
  auto s = session();
  auto record = s->check();
  ASSERT_TRUE(record && *record);
  auto bytes = s->download(**record);
  ASSERT_TRUE(bytes) << bytes.error();
  // Flips the lowest bit of the last byte, turning r into s. The size and the record stay as they
  // were, so only the signature can tell.
  bytes->back() ^= 1;
  auto installed = s->install(**record, *bytes);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The signature verification failed");
}

// The whole command: the manifest's address in another letter case still is the installer address.
TEST_F(UpdateServer, UpdateClientReachesTheInstallStep) {
  put("OrvaneVoice-Setup.exe", installer);
  std::string signature = key.sign(installer, "version:0.8.0");
  // Written by hand because publish() builds the address from origin, whose scheme is in lower
  // case.
  put("latest.json", json{{"version", "0.8.0"},
                          {"url", "HTTPS://127.0.0.1:" + read_all(dir.path() / "port") + "/OrvaneVoice-Setup.exe"},
                          {"signature", signature}}
                         .dump());
  fakes::FakeApp app;
  app.ctx.updater = settings.config;
  app.ctx.update_origin = origin;
  app.ctx.test_certificate = settings.extra_ca_file;
  bool ducking_stopped = false;
  const UpdateClient client{updater.get(), [&] { ducking_stopped = true; }};

  auto check = update_client(app, client, false);
  ASSERT_TRUE(check && check->ok);
  EXPECT_EQ(check->json, "\"0.8.0\"");
  // A check alone must leave ducking running; only the install call below may run the callback.
  EXPECT_FALSE(ducking_stopped);

  auto install = update_client(app, client, true);
  ASSERT_TRUE(install && !install->ok);
  EXPECT_EQ(json::parse(install->json), "installing updates is not supported on Linux: the release is a Windows installer");
  EXPECT_TRUE(ducking_stopped);
  EXPECT_TRUE(install_lock().try_take()) << "a failed install releases the lock";
  // The successful try_take() above now holds the lock, so it is given back for later users in
  // this process.
  install_lock().release();
}

}  // namespace
}  // namespace orvane
