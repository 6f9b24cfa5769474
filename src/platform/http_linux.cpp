/*
 * Performs one blocking HTTPS GET with libcurl and collects the body in memory. libcurl passes
 * each piece of the body to collect, which shares a Collector with http_get: it enforces the size
 * limit and notes why it stopped, since libcurl itself reports just a failed write. An HTTP error
 * status such as 404 still comes back as a response; HttpError is for transfers that did not
 * complete or could not be set up.
 */
#include <curl/curl.h>

#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/http.h"

namespace orvane::platform {

namespace {

struct Collector {
  std::vector<uint8_t> body;
  uint64_t max = 0;
  bool too_large = false;
  bool out_of_memory = false;
};

// Called from libcurl's C frames: nothing may be thrown through them, so every failure is a
// short count, which ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) noexcept {
  auto* c = static_cast<Collector*>(user);
  size_t n = size * count;
  // The body never exceeds max, so the subtraction can't wrap, whereas adding n to the size could
  // overflow. With max 10 and 8 bytes held, a piece of 2 fits and a piece of 3 is refused.
  if (n > c->max - c->body.size()) {
    c->too_large = true;
    return 0;
  }
  try {
    c->body.insert(c->body.end(), data, data + n);
  } catch (...) {
    c->out_of_memory = true;
    return 0;
  }
  return n;
}

// The system store plus the extra certificate, as one PEM bundle: CURLOPT_CAINFO alone would
// replace the system store instead of adding to it.
std::expected<std::string, std::string> combined_bundle(const std::string& extra) {
  std::string bundle;
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // The first path that opens is used: libcurl's built-in one, which may be null, then the usual
  // Debian location.
  for (const char* path : {info->cainfo, "/etc/ssl/certs/ca-certificates.crt"}) {
    if (!path) continue;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::stringstream s;
    s << in.rdbuf();
    bundle = s.str();
    break;
  }
  std::ifstream in(extra, std::ios::binary);
  if (!in) return std::unexpected("could not read the certificate file " + extra);
  std::stringstream s;
  s << in.rdbuf();
  // Without the line break, the last END line of the store and the first BEGIN line of the extra
  // certificate could run together and spoil both.
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + s.str();
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  static std::once_flag global;
  // libcurl's global set-up must come before the first handle, and call_once makes concurrent
  // first requests wait for it.
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{"could not start an HTTP request"});
  CURL* h = curl.get();
  HttpResponse response;
  Collector collector;
  collector.max = request.max_body;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // A URL with another scheme fails instead of being fetched unencrypted.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for time-outs, which would affect the whole process when
  // requests run on worker threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, also none from the environment
  // Covers the whole transfer. libcurl takes 0, the default of HttpRequest, as no time limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collector);
  // Refuses an announced length above the bound before any of the body is read.
  if (request.max_body <= static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max()))
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // Append returns the head of the list it was given, so the pointer is released first;
    // otherwise reset would free the list still in use.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  // Declared outside the block because CURL_BLOB_NOCOPY makes libcurl read these bytes in place,
  // so they must last until the transfer ends.
  std::string bundle;
  if (!request.extra_ca_file.empty()) {
    auto b = combined_bundle(request.extra_ca_file);
    if (!b) return std::unexpected(HttpError{b.error()});
    bundle = std::move(*b);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Two ways to be too large: collect stopped a body that grew past the limit, or libcurl
    // refused the announced length beforehand.
    if (collector.too_large || rc == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(HttpError{"the response body is larger than " + std::to_string(request.max_body) + " bytes", true});
    std::string text = "error sending request for url (" + request.url + "): ";
    if (collector.out_of_memory)
      text += "out of memory for the response body";
    else
      text += std::string(curl_easy_strerror(rc)) + (error[0] ? ": " + std::string(error) : "");
    return std::unexpected(HttpError{text});
  }
  response.body = std::move(collector.body);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // libcurl gives -1 when the server announced no length, and content_length then stays empty; an
  // announced 0 is kept as 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    response.content_length = static_cast<uint64_t>(length);
  return response;
}

}  // namespace orvane::platform
