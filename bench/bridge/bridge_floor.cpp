// The engine's floor for a call: one GTK window with a WebKit view loading one address, trusting
// one certificate for 127.0.0.1, whose script message handler "floor" answers every message at
// once with the message itself. Nothing else.
//   bridge_floor URL [CERT.pem]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 890);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
