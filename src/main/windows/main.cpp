// The Windows program: the system code and its facilities are complete, but the embedded-browser
// host is not part of this build, so start-up ends with the failure exit.
#include "main/app.h"

namespace {

struct NoBrowserHost : orvane::shell::Backend {
  orvane::shell::Result<std::unique_ptr<orvane::shell::Runtime>> build(
      orvane::shell::Hooks, orvane::shell::Context, std::unique_ptr<orvane::platform::Facilities>) override {
    return std::unexpected("the embedded-browser host is not part of this build");
  }
};

}  // namespace

int main() {
  NoBrowserHost backend;
  return orvane::run_app(backend, orvane::platform::make_facilities);
}
