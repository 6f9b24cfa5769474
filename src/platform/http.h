#pragma once
// HTTPS GET for the updater: one request, the whole body in memory, a limit on the whole request.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::chrono::milliseconds timeout{45000};  // connection, TLS and body together
  std::string extra_ca_file;                 // PEM trusted besides the system store; empty for none
};

struct HttpResponse {
  long status = 0;
  std::vector<uint8_t> body;
  std::optional<uint64_t> content_length;
};

// The response, or the HTTP client's error text (connection, TLS, time-out).
std::expected<HttpResponse, std::string> http_get(const HttpRequest& request);

}  // namespace orvane::platform
