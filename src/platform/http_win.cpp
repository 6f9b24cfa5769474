#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/http.h"
#include "platform/win_error.h"
#include "support/utf16.h"

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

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

// What WinHTTP's callback reports from its own threads for the one call in progress. It also holds
// what a call still in progress may write to or read from, so that a request given up at its
// deadline leaves nothing behind that WinHTTP could touch: the callback's own reference goes when
// the request handle is closed.
struct Completion {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  DWORD error = 0;  // non-zero: the call failed with this code
  DWORD count = 0;  // bytes available or read
  std::wstring header_lines;
  std::vector<uint8_t> chunk;
};
using CompletionRef = std::shared_ptr<Completion>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ref = reinterpret_cast<CompletionRef*>(context);
  if (!ref) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;  // no callback comes for this handle after this one
    return;
  }
  Completion& c = **ref;
  std::lock_guard lock(c.m);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: c.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError; break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: c.count = *static_cast<DWORD*>(info); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: c.count = length; break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
    default: return;
  }
  c.done = true;
  c.cv.notify_all();
}

// Where a request goes.
struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query, without the fragment
};

std::expected<Target, std::string> parse_target(const std::string& address) {
  std::wstring url = wide(address);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return std::unexpected(error_text(GetLastError()));
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) return std::unexpected("only https addresses are allowed");
  Target t{std::wstring(parts.lpszHostName, parts.dwHostNameLength), parts.nPort,
           std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength)};
  std::wstring extra_info(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  t.path += extra_info.substr(0, extra_info.find(L'#'));  // the fragment is never sent
  if (t.path.empty()) t.path = L"/";
  // A bracketed IPv6 literal is connected to without its brackets.
  if (t.host.size() > 2 && t.host.front() == L'[' && t.host.back() == L']') t.host = t.host.substr(1, t.host.size() - 2);
  return t;
}

// One request in WinHTTP's asynchronous mode, so that the wait for each call ends at the one
// deadline of the whole request, whatever phase it is in.
class Exchange {
 public:
  explicit Exchange(Clock::time_point deadline) : deadline_(deadline) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Closing ends a call still in progress; its completion, if any, goes to the state it holds.
  ~Exchange() {
    if (request_.h) WinHttpCloseHandle(std::exchange(request_.h, nullptr));
  }

  // Session, connection and request handles, with the callback on the request. The error code.
  DWORD open(const Target& target, std::chrono::milliseconds limit, bool extra_root) {
    session_.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                             WINHTTP_FLAG_ASYNC);
    if (!session_.h) return GetLastError();
    // WinHTTP's own time-outs are per phase; they are kept from ending a request before its deadline.
    int ms = static_cast<int>(std::min<long long>(limit.count(), INT_MAX));
    WinHttpSetTimeouts(session_.h, ms, ms, ms, ms);
    connection_.h = WinHttpConnect(session_.h, target.host.c_str(), target.port, 0);
    if (!connection_.h) return GetLastError();
    request_.h = WinHttpOpenRequest(connection_.h, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (!request_.h) return GetLastError();
    DWORD response_ms = static_cast<DWORD>(ms);
    WinHttpSetOption(request_.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    WinHttpSetOption(request_.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    if (extra_root) {
      // An unknown root is then judged after the handshake, against the system store and the one
      // test certificate; every other check of WinHTTP's stays.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      if (!WinHttpSetOption(request_.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) return GetLastError();
    }
    auto* ref = new CompletionRef(state_);
    context_ = reinterpret_cast<DWORD_PTR>(ref);
    if (WinHttpSetStatusCallback(request_.h, on_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK ||
        !WinHttpSetOption(request_.h, WINHTTP_OPTION_CONTEXT_VALUE, &context_, sizeof context_)) {
      DWORD error = GetLastError();
      delete ref;
      context_ = 0;
      WinHttpCloseHandle(std::exchange(request_.h, nullptr));
      return error;
    }
    return 0;
  }

  DWORD send(const Headers& headers) {
    for (const auto& [name, value] : headers) state_->header_lines += wide(name) + L": " + wide(value) + L"\r\n";
    const std::wstring& lines = state_->header_lines;
    return run([&] {
      return WinHttpSendRequest(request_.h, lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                                static_cast<DWORD>(lines.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, context_);
    });
  }
  DWORD receive_response() { return run([&] { return WinHttpReceiveResponse(request_.h, nullptr); }); }

  // The number of body bytes ready, 0 at the end.
  std::expected<DWORD, DWORD> available() {
    if (DWORD error = run([&] { return WinHttpQueryDataAvailable(request_.h, nullptr); })) return std::unexpected(error);
    return state_->count;
  }
  // Reads up to `wanted` bytes and appends them to `body`: how many came.
  std::expected<DWORD, DWORD> read(DWORD wanted, std::vector<uint8_t>& body) {
    std::vector<uint8_t>& chunk = state_->chunk;
    chunk.resize(wanted);
    if (DWORD error = run([&] { return WinHttpReadData(request_.h, chunk.data(), wanted, nullptr); }))
      return std::unexpected(error);
    DWORD got = std::min(state_->count, wanted);
    body.insert(body.end(), chunk.begin(), chunk.begin() + got);
    return got;
  }

  HINTERNET request() const { return request_.h; }

 private:
  // Starts one call and waits for its completion until the deadline: the call's error code, or 0.
  template <class Call>
  DWORD run(Call call) {
    if (Clock::now() >= deadline_) return ERROR_WINHTTP_TIMEOUT;
    {
      std::lock_guard lock(state_->m);
      state_->done = false;
      state_->error = 0;
      state_->count = 0;
    }
    if (!call()) return GetLastError();
    std::unique_lock lock(state_->m);
    if (!state_->cv.wait_until(lock, deadline_, [&] { return state_->done; })) return ERROR_WINHTTP_TIMEOUT;
    return state_->error;
  }

  const Clock::time_point deadline_;
  DWORD_PTR context_ = 0;  // the callback's reference to `state_`
  CompletionRef state_ = std::make_shared<Completion>();
  Internet session_, connection_, request_;
};

// The status and the announced length, once the response's headers are in.
std::expected<HttpResponse, DWORD> read_head(HINTERNET request) {
  HttpResponse response;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::unexpected(GetLastError());
  response.status = static_cast<long>(status);
  wchar_t length_text[32] = {};
  size = sizeof length_text - sizeof(wchar_t);
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text, &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    unsigned long long length = wcstoull(length_text, &end, 10);
    if (end != length_text && *end == 0) response.content_length = length;
  }
  return response;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const HttpRequest& request) {
  const auto deadline = Clock::now() + request.timeout;
  auto failed = [&](const std::string& text) {
    return std::unexpected(HttpError{"error sending request for url (" + request.url + "): " + text});
  };
  auto failed_with = [&](DWORD code) { return failed(error_text(code)); };
  const HttpError too_large{"the response body is larger than " + std::to_string(request.max_body) + " bytes", true};

  auto target = parse_target(request.url);
  if (!target) return failed(target.error());
  CertContext extra;
  if (!request.extra_ca_file.empty()) {
    auto loaded = load_certificate(request.extra_ca_file);
    if (!loaded) return std::unexpected(HttpError{loaded.error()});
    extra = std::move(*loaded);
  }

  Exchange exchange(deadline);
  if (DWORD error = exchange.open(*target, request.timeout, extra.p != nullptr)) return failed_with(error);
  if (DWORD error = exchange.send(request.headers)) return failed_with(error);
  if (extra.p && !server_trusted(exchange.request(), extra, target->host))
    return failed("the server's certificate is not trusted");
  if (DWORD error = exchange.receive_response()) return failed_with(error);

  auto response = read_head(exchange.request());
  if (!response) return failed_with(response.error());
  if (response->content_length && *response->content_length > request.max_body) return std::unexpected(too_large);

  // A body cut off by an error or the deadline is dropped with the response.
  constexpr DWORD max_read = 1 << 20;
  for (;;) {
    auto available = exchange.available();
    if (!available) return failed_with(available.error());
    if (*available == 0) break;
    if (*available > request.max_body - response->body.size()) return std::unexpected(too_large);
    std::expected<DWORD, DWORD> read;
    try {
      read = exchange.read(std::min(*available, max_read), response->body);
    } catch (const std::bad_alloc&) {
      return failed("out of memory for the response body");
    }
    if (!read) return failed_with(read.error());
    if (*read == 0) break;
  }
  return *std::move(response);
}

}  // namespace orvane::platform
