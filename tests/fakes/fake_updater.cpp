/*
 * Answers from the fake's script and logs each call in the fake itself, so a test can read the
 * calls after a session is gone. A session holds only a reference: the fake must outlive it, and
 * results scripted after make still reach a session already handed out.
 */
#include "fakes/fake_updater.h"

namespace orvane::fakes {

namespace {

struct FakeSession : UpdateSession {
  explicit FakeSession(FakeUpdater& u) : updater(u) {}
  std::expected<std::optional<UpdateRecord>, std::string> check() override {
    updater.record("check");
    return updater.script.check;
  }
  std::expected<std::vector<uint8_t>, std::string> download(const UpdateRecord&) override {
    updater.record("download");
    return updater.script.download;
  }
  std::expected<void, std::string> install(const UpdateRecord&, std::span<const uint8_t>) override {
    updater.record("install");
    return updater.script.install();
  }
  FakeUpdater& updater;
};

}  // namespace

std::expected<std::unique_ptr<UpdateSession>, std::string> FakeUpdater::make(const UpdaterSettings& s) {
  record("make");
  {
    // record takes this same non-recursive mutex, so it has to return before this lock is taken.
    std::lock_guard lock(mutex);
    settings.push_back(s);
  }
  if (!script.make_error.empty()) return std::unexpected(script.make_error);
  return std::make_unique<FakeSession>(*this);
}

}  // namespace orvane::fakes
