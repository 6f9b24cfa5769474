#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/http.h"

namespace orvane::platform {

namespace {

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::vector<uint8_t>*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

// The system store plus the extra certificate, as one PEM bundle: CURLOPT_CAINFO alone would
// replace the system store instead of adding to it.
std::expected<std::string, std::string> combined_bundle(const std::string& extra) {
  std::string bundle;
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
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
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + s.str();
}

}  // namespace

std::expected<HttpResponse, std::string> http_get(const HttpRequest& request) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("could not start an HTTP request");
  CURL* h = curl.get();
  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy, also none from the environment
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  std::string bundle;
  if (!request.extra_ca_file.empty()) {
    auto b = combined_bundle(request.extra_ca_file);
    if (!b) return std::unexpected(b.error());
    bundle = std::move(*b);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string text = "error sending request for url (" + request.url + "): " + curl_easy_strerror(rc);
    if (error[0]) text += ": " + std::string(error);
    return std::unexpected(text);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    response.content_length = static_cast<uint64_t>(length);
  return response;
}

}  // namespace orvane::platform
