#pragma once
// The program's embedded pages, served under a URI scheme of its own. The scheme is neither HTTPS
// nor secure, so the access table grants its pages nothing.
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/context.h"

namespace orvane::shell::gtk {

inline constexpr const char* asset_scheme = "orvane-asset";

// "asset:/overlay.html" -> "orvane-asset://localhost/overlay.html"; other addresses unchanged.
std::string page_address(std::string_view configured_url);

// Registers the scheme on `web_context`; lookups go to `context.asset`, which must outlive it.
void register_asset_scheme(WebKitWebContext* web_context, const Context& context);

}  // namespace orvane::shell::gtk
