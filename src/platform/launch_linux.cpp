#include <gio/gio.h>

#include "platform/launch.h"

namespace orvane::platform {
namespace {

// The desktop's own default handler for the address's scheme, as GIO finds it in the XDG MIME
// associations (mimeapps.list and the .desktop files). GIO runs the handler's Exec line with the
// address as one argument and no shell, and reaps the child itself.
class DesktopLauncher final : public Launcher {
 public:
  bool open_default(const std::string& address) override {
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return launched;
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<DesktopLauncher>(); }

}  // namespace orvane::platform
