/*
 * Finds a newer release over HTTPS, downloads its installer and hands that to the platform's
 * installer start. An updater's make validates the settings and yields a session; the session's
 * check produces an UpdateRecord, which the caller passes to download and then, with the bytes, to
 * install. Signatures are checked in both of these last steps, so install does not rely on an
 * earlier download. Errors travel as text in std::expected, never as a partial result. The updater
 * and its sessions share one clean-up function, which is read only when an installer is about to
 * start.
 */
#include "desktop/update/updater.h"

#include <nlohmann/json.hpp>

#include "desktop/update/installer.h"
#include "platform/installer.h"
#include "support/minisign.h"
#include "support/semver.h"
#include "support/url.h"

namespace orvane {

namespace {

using nlohmann::json;

// In order of preference: a manifest holding both keys gives the first one's entry.
constexpr const char* platform_keys[] = {"windows-x86_64-nsis", "windows-x86_64"};

// Describes a JSON value for an "invalid type" message. Scalars carry their value, so 5 becomes
// "integer `5`", while arrays and objects are named by kind alone to keep large contents out of
// the text.
std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

// A required text member, or the JSON reader's text for it.
std::expected<std::string, std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
  if (!it->is_string()) return std::unexpected("invalid type: " + type_name(*it) + ", expected a string");
  return it->get<std::string>();
}

// Filled in one of two ways: either platforms is set and url and signature stay empty, or
// platforms is none and both texts come from the top level.
struct Manifest {
  SemVer version;
  std::optional<json> platforms;
  std::string url, signature;
};

// Checks the shape of the whole manifest up front, so that later code can read its members without
// further tests. JSON syntax errors are caught here and returned as text, like the other failures.
std::expected<Manifest, std::string> parse_manifest(const std::vector<uint8_t>& body) {
  json doc;
  try {
    doc = json::parse(body.begin(), body.end());
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!doc.is_object()) return std::unexpected("invalid type: " + type_name(doc) + ", expected a release manifest");
  Manifest m;
  auto version = text_member(doc, "version");
  if (!version) return std::unexpected(version.error());
  auto parsed = SemVer::parse(*version);
  if (!parsed) return std::unexpected("invalid semantic version `" + *version + "`");
  m.version = *parsed;
  // A null "platforms" counts as absent and falls back to the top-level url and signature. An
  // object, even an empty one, takes precedence, and the top-level pair is then not read.
  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected("invalid type: " + type_name(*it) + ", expected a map");
    // Each entry is checked, including those for other systems, so one malformed entry rejects the
    // manifest. This is what lets check_endpoint read url and signature from its chosen entry
    // unguarded.
    for (const auto& [key, entry] : it->items()) {
      if (!entry.is_object()) return std::unexpected("invalid type: " + type_name(entry) + ", expected a platform entry");
      for (const char* member : {"url", "signature"}) {
        auto t = text_member(entry, member);
        if (!t) return std::unexpected(t.error());
      }
    }
    m.platforms = *it;
  } else {
    auto url = doc.find("url");
    if (url == doc.end() || url->is_null()) return std::unexpected("the `url` field was not set on the updater response");
    if (!url->is_string()) return std::unexpected("invalid type: " + type_name(*url) + ", expected a string");
    auto sig = doc.find("signature");
    if (sig == doc.end() || sig->is_null())
      return std::unexpected("the `signature` field was not set on the updater response");
    if (!sig->is_string()) return std::unexpected("invalid type: " + type_name(*sig) + ", expected a string");
    m.url = url->get<std::string>();
    m.signature = sig->get<std::string>();
  }
  return m;
}

using platform::HttpRequest;

class HttpSession : public UpdateSession {
 public:
  HttpSession(UpdaterSettings settings, SemVer current, platform::InstallerStart& installer,
              std::shared_ptr<std::function<void()>> before_exit)
      : settings_(std::move(settings)), current_(std::move(current)), installer_(installer),
        before_exit_(std::move(before_exit)) {}

  // Tries the endpoints in their configured order and stops at the first one that gives an answer.
  // Only the last error is reported when all of them fail.
  std::expected<std::optional<UpdateRecord>, std::string> check() override {
    std::string last_error = "no update endpoint is configured";
    for (const auto& endpoint : settings_.config.endpoints) {
      auto result = check_endpoint(endpoint);
      // Tests the expected, not the optional inside it: "nothing newer" is an answer too, and
      // later endpoints are then not asked.
      if (result) return result;
      last_error = result.error();
    }
    return std::unexpected(last_error);
  }

  // Returns the body only after the size limit, the status and the signature have all been passed;
  // a failure at any of them discards the bytes.
  std::expected<std::vector<uint8_t>, std::string> download(const UpdateRecord& record) override {
    HttpRequest request{record.download_url, record.headers, settings_.timeout, settings_.extra_ca_file,
                        settings_.max_download};
    bool has_accept = false;
    // Header names compare without regard to case: setting bit 0x20 turns 'A' (0x41) into 'a'
    // (0x61). The four-iterator std::equal also compares lengths, so "Accept-Language" does not
    // match.
    for (const auto& [name, value] : request.headers)
      if (std::equal(name.begin(), name.end(), "accept", "accept" + 6, [](char a, char b) { return (a | 0x20) == b; }))
        has_accept = true;
    if (!has_accept) request.headers.emplace_back("Accept", "application/octet-stream");
    request.headers.emplace_back("User-Agent", user_agent_text());
    auto response = platform::http_get(request);
    if (!response) return std::unexpected(response.error().too_large ? installer_too_large_text : response.error().text);
    if (response->status < 200 || response->status > 299) return std::unexpected(download_status_text(response->status));
    auto verified = verify_update(settings_.config.pubkey, record, response->body);
    if (!verified) return std::unexpected(verified.error());
    return std::move(response->body);
  }

  // Verifies again because the record and the bytes both come from the caller and need not be what
  // download returned. The installer kind is then read from the verified bytes, not from the
  // address or its file extension.
  std::expected<void, std::string> install(const UpdateRecord& record, std::span<const uint8_t> bytes) override {
    auto verified = verify_update(settings_.config.pubkey, record, bytes);
    if (!verified) return std::unexpected(verified.error());
    auto kind = installer_kind(bytes);
    if (!kind) return std::unexpected("invalid updater binary format");
    // The clean-up is dereferenced here rather than copied at construction, so one registered
    // after this session was made is still the one that runs.
    return start_installer(installer_, *kind, bytes, *before_exit_);
  }

 private:
  // One endpoint's answer: a record, none when nothing newer is published, or an error that makes
  // check move on to the next endpoint.
  std::expected<std::optional<UpdateRecord>, std::string> check_endpoint(const std::string& endpoint) {
    HttpRequest request{endpoint, {{"Accept", "application/json"}, {"User-Agent", user_agent_text()}}, settings_.timeout,
                        settings_.extra_ca_file, max_manifest_bytes};
    auto response = platform::http_get(request);
    if (!response) return std::unexpected(response.error().too_large ? manifest_too_large_text : response.error().text);
    // Must come before the range test below, which would accept 204 as a success and pass its
    // empty body to the JSON parser.
    if (response->status == 204) return std::nullopt;
    if (response->status < 200 || response->status > 299)
      return std::unexpected("Could not fetch a valid release JSON from the remote");
    auto manifest = parse_manifest(response->body);
    if (!manifest) return std::unexpected(manifest.error());
    // Strictly newer only: with 1.4.0 running, a manifest for 1.4.0 or 1.3.9 gives none. This
    // precedes the platform choice, so a missing platform entry is an error only for a newer
    // release.
    if (!(manifest->version > current_)) return std::nullopt;

    std::string url = manifest->url, signature = manifest->signature;
    if (manifest->platforms) {
      // Points into manifest->platforms, so it is valid only while manifest is alive and
      // unchanged.
      const json* entry = nullptr;
      for (const char* key : platform_keys)
        if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
          entry = &*it;
          break;
        }
      if (!entry) {
        std::string keys;
        for (const char* key : platform_keys) keys += std::string(keys.empty() ? "" : ", ") + "\"" + key + "\"";
        return std::unexpected("None of the fallback platforms `[" + keys + "]` were found in the response `platforms` object");
      }
      // operator[] on a const object requires the key to exist; parse_manifest has already made
      // sure of that and of the text type.
      url = (*entry)["url"].get<std::string>();
      signature = (*entry)["signature"].get<std::string>();
    }
    auto parsed = Url::parse(url);
    if (!parsed) return std::unexpected("invalid download address `" + url + "`");
    // The version is rewritten from its parsed form and the address from the parsed URL. Headers
    // stay empty, so download adds its own Accept.
    return UpdateRecord{manifest->version.text(), parsed->href(), signature, {}};
  }

  UpdaterSettings settings_;
  SemVer current_;
  platform::InstallerStart& installer_;
  // The same function object that the updater's on_before_exit assigns to; shared ownership keeps
  // it alive if the updater goes first.
  std::shared_ptr<std::function<void()>> before_exit_;
};

// Makes sessions once the settings have proved usable: a bad version, an empty endpoint list or a
// single endpoint that is not https fails make before any request is sent.
class HttpUpdater : public Updater {
 public:
  explicit HttpUpdater(platform::InstallerStart& installer) : installer_(installer) {}
  std::expected<std::unique_ptr<UpdateSession>, std::string> make(const UpdaterSettings& settings) override {
    auto current = SemVer::parse(settings.current_version);
    if (!current) return std::unexpected("invalid semantic version `" + settings.current_version + "`");
    if (settings.config.endpoints.empty()) return std::unexpected("no update endpoint is configured");
    for (const auto& e : settings.config.endpoints) {
      auto u = Url::parse(e);
      if (!u || u->scheme() != "https") return std::unexpected("the update endpoint `" + e + "` is not an https address");
    }
    // The session takes its own copy of the settings, so later changes by the caller do not reach
    // it. The installer is passed by reference and must outlive the session.
    return std::make_unique<HttpSession>(settings, *current, installer_, before_exit_);
  }

 private:
  platform::InstallerStart& installer_;
};

// Null for a status outside the table; download_status_text puts a placeholder in its place.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non Authoritative Information"; case 204: return "No Content"; case 205: return "Reset Content";
    case 206: return "Partial Content"; case 207: return "Multi-Status"; case 208: return "Already Reported";
    case 226: return "IM Used"; case 300: return "Multiple Choices"; case 301: return "Moved Permanently";
    case 302: return "Found"; case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
    case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect"; case 400: return "Bad Request";
    case 401: return "Unauthorized"; case 402: return "Payment Required"; case 403: return "Forbidden";
    case 404: return "Not Found"; case 405: return "Method Not Allowed"; case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required"; case 408: return "Request Timeout"; case 409: return "Conflict";
    case 410: return "Gone"; case 411: return "Length Required"; case 412: return "Precondition Failed";
    case 413: return "Payload Too Large"; case 414: return "URI Too Long"; case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable"; case 417: return "Expectation Failed"; case 418: return "I'm a teapot";
    case 421: return "Misdirected Request"; case 422: return "Unprocessable Entity"; case 423: return "Locked";
    case 424: return "Failed Dependency"; case 426: return "Upgrade Required"; case 428: return "Precondition Required";
    case 429: return "Too Many Requests"; case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons"; case 500: return "Internal Server Error";
    case 501: return "Not Implemented"; case 502: return "Bad Gateway"; case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout"; case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates"; case 507: return "Insufficient Storage"; case 508: return "Loop Detected";
    case 510: return "Not Extended"; case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

std::string user_agent_text() { return "OrvaneVoice-Updater/1"; }

// The backquotes are part of the text: 404 gives "`Download request failed with status: 404 Not
// Found`", and 599 ends in "599 <unknown status code>`".
std::string download_status_text(long status) {
  const char* reason = reason_phrase(status);
  return "`Download request failed with status: " + std::to_string(status) + " " +
         (reason ? reason : "<unknown status code>") + "`";
}

// Decides by the leading bytes alone. Each size test comes before the bytes are read, so empty or
// very short input gives none, which install reports as an invalid format.
std::optional<InstallerKind> installer_kind(std::span<const uint8_t> bytes) {
  static constexpr uint8_t cfb[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return InstallerKind::nsis;
  if (bytes.size() >= sizeof cfb && std::equal(std::begin(cfb), std::end(cfb), bytes.begin())) return InstallerKind::msi;
  return std::nullopt;
}

// The signature must verify first; only then is the comment it returns searched for the version
// the file was signed for. Comparing that with the announced version stops a validly signed older
// installer from being offered under a newer number.
std::expected<void, std::string> verify_update(const std::string& pubkey, const UpdateRecord& record,
                                               std::span<const uint8_t> bytes) {
  auto comment = minisign_verify(pubkey, record.signature, bytes);
  if (!comment) return std::unexpected(comment.error());
  auto signed_for = signed_version(*comment);
  // A comment that names no version leaves the signature as the only requirement.
  if (!signed_for) return {};
  auto a = SemVer::parse(*signed_for), b = SemVer::parse(record.version);
  // Compares as semantic versions when both texts parse; if either does not, the texts must be
  // identical.
  bool same = a && b ? *a == *b : *signed_for == record.version;
  if (!same)
    return std::unexpected("The update was signed for version " + *signed_for +
                           " but the update endpoint announced version " + record.version +
                           ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

std::unique_ptr<Updater> make_updater(platform::InstallerStart& installer) {
  return std::make_unique<HttpUpdater>(installer);
}

}  // namespace orvane
