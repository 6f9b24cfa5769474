// The engine's floor for a capture: one GTK window with a WebKit view loading one address, and on
// its main loop a 16 ms cycle that reads what a PulseAudio monitor stream of one playback stream
// (10 ms fragments, as the program asks) has delivered and sends it, when there is any, as one
// message to the page. The page's web process module (capture_floor_ext.cpp) hands each message
// to the page's `window.ovFloorBytes` as an ArrayBuffer. Nothing else.
//   capture_floor URL CERT.pem SINK_INPUT
#include <gtk/gtk.h>
#include <pulse/pulseaudio.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace {

struct Floor {
  WebKitWebView* view = nullptr;
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  uint32_t sink_input = 0;
  GByteArray* pending = g_byte_array_new();
};

void on_read(pa_stream* s, size_t, void* data) {
  auto* floor = static_cast<Floor*>(data);
  const void* bytes = nullptr;
  size_t length = 0;
  while (pa_stream_peek(s, &bytes, &length) == 0 && length > 0) {
    if (bytes) g_byte_array_append(floor->pending, static_cast<const guint8*>(bytes), length);
    pa_stream_drop(s);
  }
}

void on_context_state(pa_context* c, void* data) {
  auto* floor = static_cast<Floor*>(data);
  if (pa_context_get_state(c) != PA_CONTEXT_READY || floor->stream) return;
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
  floor->stream = pa_stream_new(c, "capture floor", &spec, nullptr);
  pa_stream_set_monitor_stream(floor->stream, floor->sink_input);
  pa_stream_set_read_callback(floor->stream, on_read, floor);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = 48000 / 100 * 4;
  pa_stream_connect_record(floor->stream, nullptr, &attr,
                           static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
}

gboolean on_cycle(gpointer data) {
  auto* floor = static_cast<Floor*>(data);
  while (pa_mainloop_iterate(floor->loop, 0, nullptr) > 0) {
  }
  if (floor->pending->len == 0) return G_SOURCE_CONTINUE;
  GBytes* bytes = g_byte_array_free_to_bytes(floor->pending);
  floor->pending = g_byte_array_new();
  GVariant* body = g_variant_new_from_bytes(G_VARIANT_TYPE("ay"), bytes, TRUE);
  g_bytes_unref(bytes);
  webkit_web_view_send_message_to_page(floor->view, webkit_user_message_new("floor-bytes", body), nullptr, nullptr,
                                       nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) return 2;
  static Floor floor;
  floor.sink_input = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_web_extensions_directory(context, CAPTURE_FLOOR_EXT_DIR);
  if (GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], nullptr)) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 890);
  floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(floor.view, argv[1]);
  gtk_widget_show_all(window);

  floor.loop = pa_mainloop_new();
  floor.context = pa_context_new(pa_mainloop_get_api(floor.loop), "capture floor");
  pa_context_set_state_callback(floor.context, on_context_state, &floor);
  pa_context_connect(floor.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
  g_timeout_add(16, on_cycle, &floor);
  gtk_main();
  g_object_unref(context);
  return 0;
}
