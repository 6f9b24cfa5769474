/*
 * Prepares GTK for the process and then builds the GtkApp; the program name and the choice of GDK
 * backend have to be set before GTK initialises.
 */
#include "shell/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/facilities.h"
#include "shell/gtk/gtk_app.h"

namespace orvane::shell {

GtkBackend::GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv) {}

Result<std::unique_ptr<Runtime>> GtkBackend::build(Hooks hooks, Context context,
                                                   std::unique_ptr<platform::Facilities> facilities) {
  g_set_prgname(context.package.crate_name.empty() ? "orvane-voice" : context.package.crate_name.c_str());
  // The system code speaks X11: window ids, input shapes and key state.
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init(), this returns when no display can be opened, so the caller gets an error and
  // the process goes on.
  if (!gtk_init_check(&argc_, &argv_)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open display: ") + (display ? display : ""));
  }
  // Read before `context` is moved into the app.
  g_set_application_name(context.product_name.c_str());
  auto app = gtk::GtkApp::create(std::move(hooks), std::move(context), std::move(facilities));
  if (!app) return std::unexpected(app.error());
  return std::unique_ptr<Runtime>(std::move(*app));
}

}  // namespace orvane::shell
