#include "desktop/update/update_client.h"

#include "desktop/update/updater.h"
#include "support/json_text.h"

namespace orvane {

InstallLock& install_lock() {
  static InstallLock lock;
  return lock;
}

std::optional<shell::Reply> update_client(shell::App& app, const UpdateClient& client, bool install) {
  using shell::Reply;
  const shell::Context& ctx = app.context();
  Updater* updater = client.updater;
  if (!updater) return Reply::error("the updater is not available");

  UpdaterSettings settings{ctx.updater, ctx.version.text(), ctx.test_certificate};
  auto session = updater->make(settings);
  if (!session) return Reply::error(session.error());

  auto record = (*session)->check();
  if (!record) return Reply::error(record.error());
  if (!*record) return Reply::success();
  if (!install) return Reply::success(json_text((*record)->version));

  // Only the one installer on the update host is accepted, compared in normalised form.
  if ((*record)->download_url != ctx.update_origin + "/OrvaneVoice-Setup.exe") return Reply::error("invalid update URL");

  auto bytes = (*session)->download(**record);
  if (!bytes) return Reply::error(bytes.error());

  if (!install_lock().try_take()) return Reply::error("busy");
  // Released on every way out but a started installer, an exception included.
  struct Held {
    bool release = true;
    ~Held() {
      if (release) install_lock().release();
    }
  } held;
  if (client.stop_ducking) client.stop_ducking();
  auto installed = (*session)->install(**record, *bytes);
  if (installed) {
    held.release = false;
    return std::nullopt;  // the process is ending
  }
  return Reply::error(installed.error());
}

}  // namespace orvane
