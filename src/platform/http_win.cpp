#include "platform/http.h"

namespace orvane::platform {

// This build has no HTTPS client for Windows yet; the updater reports it before any request.
std::expected<HttpResponse, std::string> http_get(const HttpRequest&) {
  return std::unexpected("HTTPS requests are not available in this Windows build");
}

}  // namespace orvane::platform
