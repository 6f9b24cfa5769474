// Web process module of the capture floor: hands the bytes of each "floor-bytes" message to the
// top frame's `window.ovFloorBytes` as an ArrayBuffer.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

namespace {

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), "floor-bytes") != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("ay"))) return TRUE;
  gsize size = 0;
  const void* bytes = g_variant_get_fixed_array(parameters, &size, 1);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* deliver = jsc_context_get_value(context, "ovFloorBytes");
  if (jsc_value_is_function(deliver)) {
    JSCValue* array = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size);
    if (size > 0) memcpy(jsc_value_typed_array_get_data(array, nullptr), bytes, size);
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    JSCValue* result = jsc_value_function_call(deliver, JSC_TYPE_VALUE, buffer, G_TYPE_NONE);
    g_clear_object(&result);
    g_object_unref(buffer);
    g_object_unref(array);
  }
  g_object_unref(deliver);
  g_object_unref(context);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
