#include "shell/gtk/gtk_backend.h"

#include "platform/facilities.h"

namespace orvane::shell {

GtkBackend::GtkBackend(int argc, char** argv) : argc_(argc), argv_(argv) {}

Result<std::unique_ptr<Runtime>> GtkBackend::build(Hooks, Context, std::unique_ptr<platform::Facilities>) {
  return std::unexpected("the GTK shell is not available");
}

}  // namespace orvane::shell
