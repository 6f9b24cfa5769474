/*
 * Serves the program's pages to WebKit out of the context's asset function. Configured "asset:"
 * addresses are rewritten to the registered scheme, and WebKit calls the handler for requests on
 * it. The bytes go back as a stream, with a content type chosen by the path's ending; a path
 * without an asset ends in a not-found error.
 */
#include "shell/gtk/asset_scheme.h"

#include <array>
#include <utility>

namespace orvane::shell::gtk {

namespace {

constexpr std::string_view asset_prefix = "asset:";

const char* content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 9> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  }};
  // The comparison is case-sensitive, so "/logo.PNG" gets the generic type at the end.
  for (const auto& [ext, type] : types)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const Context*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::vector<uint8_t>> bytes;
  if (path && context.asset) bytes = context.asset(path);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page asset %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read the size before the move below, which leaves the vector in `bytes` without its contents.
  const auto size = static_cast<gint64>(bytes->size());
  // The bytes move to the heap because WebKit may read the stream after this function returns; the
  // GBytes deletes the vector when its last reference goes.
  auto* owned = new std::vector<uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  // This drops only the local reference: the stream holds its own on the bytes, as the response
  // does on the stream.
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

std::string page_address(std::string_view url) {
  if (!url.starts_with(asset_prefix)) return std::string(url);
  // Leading slashes are removed and one is put back, so "asset:overlay.html" and
  // "asset:/overlay.html" give the same address.
  std::string_view key = url.substr(asset_prefix.size());
  while (key.starts_with("/")) key.remove_prefix(1);
  return std::string(asset_scheme) + "://localhost/" + std::string(key);
}

void register_asset_scheme(WebKitWebContext* web_context, const Context& context) {
  // The context travels as untyped, non-const callback data, and `serve` reads it as const again.
  // The null is the destroy function: WebKit does not free the context.
  webkit_web_context_register_uri_scheme(web_context, asset_scheme, serve, const_cast<Context*>(&context), nullptr);
  // Local: pages from the network can neither load nor link to the program's own pages.
  webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(web_context),
                                                       asset_scheme);
}

}  // namespace orvane::shell::gtk
