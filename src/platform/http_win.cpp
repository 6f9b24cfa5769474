#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <fstream>
#include <sstream>

#include "platform/http.h"
#include "platform/win_error.h"
#include "support/utf16.h"

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::wstring wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

struct Internet {
  HINTERNET h = nullptr;
  Internet() = default;
  explicit Internet(HINTERNET handle) : h(handle) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

struct CertContext {
  PCCERT_CONTEXT p = nullptr;
  CertContext() = default;
  CertContext(CertContext&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
  CertContext(const CertContext&) = delete;
  CertContext& operator=(CertContext&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  ~CertContext() {
    if (p) CertFreeCertificateContext(p);
  }
};

// WinHTTP's own error texts are in its module; the system has the others.
std::string error_text(DWORD code) {
  std::string message = system_message(code, GetModuleHandleW(L"winhttp.dll"));
  return message.empty() ? "WinHTTP error " + std::to_string(code) : message;
}

// The one extra certificate of a test build, from its PEM file.
std::expected<CertContext, std::string> load_certificate(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string pem = s.str();
  DWORD size = 0;
  const std::string unreadable = "could not read the certificate file " + path;
  if (!in || !CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                   nullptr, nullptr))
    return std::unexpected(unreadable);
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                            nullptr))
    return std::unexpected(unreadable);
  CertContext cert;
  cert.p = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), size);
  if (!cert.p) return std::unexpected(unreadable);
  return cert;
}

// Whether the server's certificate chains, under `engine`, to a trusted root and passes the TLS
// server policy for `host` (name, validity, usage).
bool chain_trusted(HCERTCHAINENGINE engine, PCCERT_CONTEXT server, const std::wstring& host) {
  static const LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(server_auth);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(engine, server, nullptr, server->hCertStore, &para, 0, nullptr, &chain)) return false;
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  bool ok = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0;
  CertFreeCertificateChain(chain);
  return ok;
}

// The system store, or else a chain engine whose only root is the test certificate.
bool server_trusted(HINTERNET request, const CertContext& extra, const std::wstring& host) {
  CertContext server;
  DWORD size = sizeof server.p;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server.p, &size) || !server.p) return false;
  if (chain_trusted(HCCE_CURRENT_USER, server.p, host)) return true;
  HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!roots) return false;
  bool ok = false;
  if (CertAddCertificateContextToStore(roots, extra.p, CERT_STORE_ADD_ALWAYS, nullptr)) {
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The layout that brought the exclusive root; later additions are not needed here.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = roots;
    HCERTCHAINENGINE engine = nullptr;
    if (CertCreateCertificateChainEngine(&config, &engine)) {
      ok = chain_trusted(engine, server.p, host);
      CertFreeCertificateChainEngine(engine);
    }
  }
  CertCloseStore(roots, 0);
  return ok;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  const auto deadline = Clock::now() + request.timeout;
  auto failed = [&](const std::string& text) {
    return std::unexpected(HttpError{"error sending request for url (" + request.url + "): " + text});
  };
  auto failed_with = [&](DWORD code) { return failed(error_text(code)); };
  // WinHTTP's time-outs are per phase: each blocking call gets what is left of the one limit.
  auto limit_next_call = [&](HINTERNET h) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    int ms = static_cast<int>(std::min<long long>(left, INT_MAX));
    // The wait for the response's headers has a time-out of its own besides the four.
    DWORD response_ms = static_cast<DWORD>(ms);
    if (WinHttpSetTimeouts(h, ms, ms, ms, ms) != TRUE) return false;
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
    return true;
  };

  std::wstring url = wide(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return failed_with(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return failed("only https addresses are allowed");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra_info(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  target += extra_info.substr(0, extra_info.find(L'#'));  // the fragment is never sent
  if (target.empty()) target = L"/";
  // A bracketed IPv6 literal is connected to without its brackets.
  if (host.size() > 2 && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);

  CertContext extra;
  if (!request.extra_ca_file.empty()) {
    auto loaded = load_certificate(request.extra_ca_file);
    if (!loaded) return std::unexpected(HttpError{loaded.error()});
    extra = std::move(*loaded);
  }

  Internet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return failed_with(GetLastError());
  if (!limit_next_call(session.h)) return failed_with(ERROR_WINHTTP_TIMEOUT);
  Internet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
  if (!connection.h) return failed_with(GetLastError());
  Internet req(WinHttpOpenRequest(connection.h, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  if (!req.h) return failed_with(GetLastError());
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (extra.p) {
    // An unknown root is then judged below, against the system store and the one test certificate;
    // every other check of WinHTTP's stays.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) return failed_with(GetLastError());
  }

  std::wstring header_lines;
  for (const auto& [name, value] : request.headers) header_lines += wide(name) + L": " + wide(value) + L"\r\n";
  if (!limit_next_call(req.h)) return failed_with(ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpSendRequest(req.h, header_lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_lines.c_str(),
                          static_cast<DWORD>(header_lines.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return failed_with(GetLastError());
  if (extra.p && !server_trusted(req.h, extra, host)) return failed("the server's certificate is not trusted");
  if (!limit_next_call(req.h)) return failed_with(ERROR_WINHTTP_TIMEOUT);
  if (!WinHttpReceiveResponse(req.h, nullptr)) return failed_with(GetLastError());

  HttpResponse response;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failed_with(GetLastError());
  response.status = static_cast<long>(status);
  wchar_t length_text[32] = {};
  size = sizeof length_text - sizeof(wchar_t);
  if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text, &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    unsigned long long length = wcstoull(length_text, &end, 10);
    if (end != length_text && *end == 0) response.content_length = length;
  }
  const HttpError too_large{"the response body is larger than " + std::to_string(request.max_body) + " bytes", true};
  if (response.content_length && *response.content_length > request.max_body) return std::unexpected(too_large);

  for (;;) {
    if (!limit_next_call(req.h)) return failed_with(ERROR_WINHTTP_TIMEOUT);
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(req.h, &available)) return failed_with(GetLastError());
    if (available == 0) break;
    if (available > request.max_body - response.body.size()) return std::unexpected(too_large);
    size_t at = response.body.size();
    try {
      response.body.resize(at + available);
    } catch (const std::bad_alloc&) {
      return failed("out of memory for the response body");
    }
    DWORD read = 0;
    if (!WinHttpReadData(req.h, response.body.data() + at, available, &read)) return failed_with(GetLastError());
    response.body.resize(at + read);
    if (read == 0) break;
  }
  return response;
}

}  // namespace orvane::platform
