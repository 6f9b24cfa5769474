// The program side of an install: makes the update_client call with install true, with the
// updater and installer start of this system and a clean-up that leaves a marker. On success the
// process ends with status 0 and writes nothing; a reply is written out with status 3.
#include <windows.h>

#include <cstdio>
#include <fstream>

#include "desktop/update/updater.h"
#include "desktop/update/update_client.h"
#include "fakes/fake_shell.h"
#include "platform/installer.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

int main() {
  using namespace orvane;
  fakes::FakeApp app;
  app.ctx.update_origin = env("ORVANE_TEST_ORIGIN");
  app.ctx.updater.endpoints = {app.ctx.update_origin + "/latest.json"};
  app.ctx.updater.pubkey = env("ORVANE_TEST_PUBKEY");
  app.ctx.updater.windows_install_mode = "passive";
  app.ctx.test_certificate = env("ORVANE_TEST_CERT_FILE");
  auto start = platform::make_installer_start();
  auto updater = make_updater(*start);
  const std::string marker = env("ORVANE_TEST_CLEANUP_MARKER");
  updater->on_before_exit([marker] { std::ofstream(marker) << "cleaned up"; });
  auto reply = update_client(app, UpdateClient{updater.get(), [] {}}, true);
  if (!reply) return 4;  // only a fake installer start returns after starting
  std::printf("%s\n", reply->json.c_str());
  return 3;
}
