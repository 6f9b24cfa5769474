#pragma once
// HTTPS GET for the updater: one request, the whole body in memory, a limit on the whole request
// and on the size of the body. No proxy; redirects are answered as they are, not followed.
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  Headers headers;
  std::chrono::milliseconds timeout{};  // connection, TLS and body together
  std::string extra_ca_file;                 // PEM trusted besides the system store; empty for none
  uint64_t max_body = std::numeric_limits<uint64_t>::max();  // a longer body ends the transfer
};

struct HttpResponse {
  long status = 0;
  std::vector<uint8_t> body;
  std::optional<uint64_t> content_length;
};

struct HttpError {
  std::string text;         // the HTTP client's error text (connection, TLS, time-out)
  bool too_large = false;   // the body went past `max_body`; nothing of it is kept
};

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request);

}  // namespace orvane::platform
