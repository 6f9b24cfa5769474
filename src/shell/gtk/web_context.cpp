#include "shell/gtk/web_context.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/web_extensions.h"

namespace orvane::shell::gtk {

namespace {

std::string host_of(const std::string& origin) {
  std::string host;
  if (GUri* uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  return host;
}

// Trusts the test certificate, besides the system store, for the hosts of the two configured
// origins and for every name the certificate itself carries.
Status trust_test_certificate(WebKitWebContext* web_context, const Context& context) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(context.test_certificate.c_str(), &error);
  if (!certificate) {
    std::string text = "cannot read the test certificate " + context.test_certificate + ": " + error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  std::set<std::string> hosts;
  for (const auto& origin : {context.web_origin, context.update_origin})
    if (auto host = host_of(origin); !host.empty()) hosts.insert(host);
  if (GPtrArray* names = g_tls_certificate_get_dns_names(certificate)) {
    for (guint i = 0; i < names->len; ++i) {
      gsize size = 0;
      auto* data = static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(names->pdata[i]), &size));
      if (data) hosts.emplace(data, size);
    }
    g_ptr_array_unref(names);
  }
  if (GPtrArray* addresses = g_tls_certificate_get_ip_addresses(certificate)) {
    for (guint i = 0; i < addresses->len; ++i) {
      gchar* text = g_inet_address_to_string(static_cast<GInetAddress*>(addresses->pdata[i]));
      hosts.insert(text);
      g_free(text);
    }
    g_ptr_array_unref(addresses);
  }
  for (const auto& host : hosts) webkit_web_context_allow_tls_certificate_for_host(web_context, certificate, host.c_str());
  g_object_unref(certificate);
  return {};
}

// Found from the running program, so that a moved or installed program keeps its module. Without
// it the page bridge still works, with channel bytes carried as base64 text.
void use_web_extensions(WebKitWebContext* web_context) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error)
    if (auto dir = find_web_extensions_dir(executable)) {
      webkit_web_context_set_web_extensions_directory(web_context, dir->c_str());
      return;
    }
  static std::once_flag logged;
  std::call_once(logged, [&] {
    std::fprintf(stderr, "orvane-voice: web process module %s not found for %s; channel bytes go as base64\n",
                 ORVANE_WEB_EXTENSION_FILE, error ? "/proc/self/exe" : executable.c_str());
  });
}

}  // namespace

Result<std::unique_ptr<WebContext>> WebContext::create(const Context& context) {
  std::unique_ptr<WebContext> out(new WebContext(webkit_web_context_new()));
  // Before anything loads, so that every web process has the shell's modules.
  use_web_extensions(out->context_);
  register_asset_scheme(out->context_, context);
  if (!context.test_certificate.empty())
    if (auto trusted = trust_test_certificate(out->context_, context); !trusted) return std::unexpected(trusted.error());
  return out;
}

WebContext::~WebContext() { g_object_unref(context_); }

}  // namespace orvane::shell::gtk
