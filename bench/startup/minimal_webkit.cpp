// The baseline: one GTK window of the main window's size with a WebKit view loading one address,
// trusting one certificate for 127.0.0.1. Nothing else.
//   startup_minimal_webkit URL [CERT.pem]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  WebKitWebContext* context = webkit_web_context_new();
  if (argc > 2) {
    if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
      g_object_unref(certificate);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 890);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
