// Web process module of the page bridge: hands channel bytes from the shell to the bridge's own
// script world of the top frame as an ArrayBuffer, without a text encoding on the way. Loaded by
// every web process of the shell from the extensions directory.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Relative: the module is built without the program's include path.
#include "../../bridge_protocol.h"

namespace {

namespace bridge = orvane::shell::bridge;

WebKitScriptWorld* world = nullptr;
constexpr char bytes_kind[] = {static_cast<char>(bridge::PayloadKind::bytes), '\0'};
constexpr char message_kind[] = {static_cast<char>(bridge::PayloadKind::message), '\0'};

// Deprecated in favour of frame lookups by id, which the user messages here do not carry.
WebKitFrame* top_frame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Parameters "(suay)": the document's identity, the channel id and the bytes.
gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), bridge::bytes_message) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(suay)"))) return TRUE;
  const char* identity = nullptr;
  guint32 id = 0;
  GVariant* data = nullptr;
  g_variant_get(parameters, "(&su@ay)", &identity, &id, &data);
  gsize size = 0;
  const void* bytes = g_variant_get_fixed_array(data, &size, 1);

  WebKitFrame* frame = top_frame(page);
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* deliver = jsc_context_get_value(context, bridge::deliver_global);
  if (jsc_value_is_function(deliver)) {
    // Made in the page's own world, as the message the page half reads: a message made in the
    // bridge's world would be copied once more on its way between the worlds. Copied into memory
    // of the engine's own: a buffer over the message's bytes would need the engine's guard for
    // array memory turned off.
    JSCContext* page_context = webkit_frame_get_js_context(frame);
    JSCValue* array = jsc_value_new_typed_array(page_context, JSC_TYPED_ARRAY_UINT8, size);
    if (size > 0) memcpy(jsc_value_typed_array_get_data(array, nullptr), bytes, size);
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    g_object_unref(array);
    JSCValue* message = jsc_value_new_array(page_context, G_TYPE_UINT, id, G_TYPE_STRING, bytes_kind, JSC_TYPE_VALUE, buffer,
                                            G_TYPE_NONE);
    JSCValue* result = jsc_value_function_call(deliver, G_TYPE_STRING, identity, G_TYPE_UINT, id, G_TYPE_STRING,
                                               message_kind, JSC_TYPE_VALUE, message, G_TYPE_NONE);
    g_clear_object(&result);
    g_object_unref(message);
    g_object_unref(buffer);
    g_object_unref(page_context);
  }
  g_object_unref(deliver);
  g_object_unref(context);
  g_variant_unref(data);
  return TRUE;
}

// Tells the shell that channel bytes can come this way to this page's documents.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(bridge::module_message, nullptr), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  world = webkit_script_world_new_with_name(bridge::world);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
