#include "main/app.h"
#include "shell/gtk/gtk_backend.h"

int main(int argc, char** argv) {
  orvane::shell::GtkBackend backend(argc, argv);
  return orvane::run_app(backend, orvane::platform::make_facilities);
}
