#include <cstdio>
#include <cstdlib>

#include "main/app.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  orvane::shell::GtkBackend backend(argc, argv);
  int code = orvane::run_app(backend, orvane::platform::make_facilities);
  // End without static destructors: detached workers must not see the application torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}
