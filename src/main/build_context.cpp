/*
 * Turns the compiled-in JSON texts into one shell::Context. build_context parses them, then runs a
 * fixed list of steps that fill the same context and stops at the first one that reports an error.
 * The order of the steps matters: resolve_access reads the permissions and the capability stored
 * before it, and find_origins reads the windows and the updater endpoints. Failures travel as
 * texts that name the offending key or value.
 */
#include "main/build_context.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/icon.h"
#include "shell/access.h"
#include "support/decode.h"
#include "support/url.h"

namespace orvane::generated {
// The JSON texts have no size beside them, so the parser reads up to their terminating NUL. The
// icon is binary and may hold zero bytes, hence its separate size.
extern const char app_json[];
extern const char capability_json[];
extern const char permissions_json[];
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
}  // namespace orvane::generated

namespace orvane {

using nlohmann::json;
using shell::Result;
using shell::Status;

// Gives the three-number form that parse_version reads, such as 1.20.3.
std::string shell::Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {

// The configuration's three documents, as config/ holds them.
struct Documents {
  json app, capability, permissions;
};

// A syntax error in one of the texts makes the parser throw; it is turned into an error text here
// so that build_context can pass it on like the other failures.
Result<Documents> parse_documents() {
  try {
    return Documents{json::parse(generated::app_json), json::parse(generated::capability_json),
                     json::parse(generated::permissions_json)};
  } catch (const json::exception& e) {
    return std::unexpected(std::string("configuration: ") + e.what());
  }
}

// Reads exactly three numbers with dots between them, writing through pointers to the fields of v.
// "1.20.3" gives 1, 20 and 3; "1.2" fails at the missing second dot, "01.2.3" at the leading zero,
// and "1.2.3-beta" at the text left after the third number.
Result<shell::Version> parse_version(std::string_view text) {
  shell::Version v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::unexpected("invalid version `" + std::string(text) + "`");
      ++p;
    }
    // no leading zeros, as semantic versions require
    if (p + 1 < end && *p == '0' && p[1] >= '0' && p[1] <= '9')
      return std::unexpected("invalid version `" + std::string(text) + "`");
    // For an unsigned target from_chars accepts neither a sign nor leading space, and it reports a
    // number beyond 64 bits through ec, so these end as invalid versions too.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return std::unexpected("invalid version `" + std::string(text) + "`");
    p = next;
  }
  if (p != end) return std::unexpected("invalid version `" + std::string(text) + "`");
  return v;
}

// Hyphens may stand inside but not at either end: "read-2" passes, while "-read", "read-" and
// "Read" fail. The empty case is tested first because front() and back() need at least one
// character.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Reads a required key. Absence and a wrong type both become error texts with the key in them, and
// the caller has to name T because the arguments do not determine it.
template <class T>
Result<T> field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::unexpected(std::string("configuration: missing `") + key + "`");
  try {
    return it->get<T>();
  } catch (const json::exception& e) {
    return std::unexpected(std::string("configuration: `") + key + "`: " + e.what());
  }
}

// Only label and url are required. The other settings keep the defaults of a fresh WindowConfig
// when their key is absent, because value() then returns the second argument it was given.
Result<shell::WindowConfig> parse_window(const json& w) {
  shell::WindowConfig c;
  DECODE(label, field<std::string>(w, "label"), std::unexpected);
  DECODE(url, field<std::string>(w, "url"), std::unexpected);
  if (!Url::parse(url)) return std::unexpected("configuration: invalid window url `" + url + "`");
  c.label = label;
  c.url = url;
  c.title = w.value("title", c.title);
  c.width = w.value("width", c.width);
  c.height = w.value("height", c.height);
  // The minimum size is a pair, so it is set only when both keys are present; minWidth alone has
  // no effect.
  if (w.contains("minWidth") && w.contains("minHeight"))
    c.min_size = std::pair{w["minWidth"].get<double>(), w["minHeight"].get<double>()};
  c.center = w.value("center", c.center);
  c.drag_drop = w.value("dragDropEnabled", c.drag_drop);
  c.create = w.value("create", c.create);
  if (auto bg = w.find("backgroundColor"); bg != w.end()) {
    auto v = bg->get<std::vector<int>>();
    // The count is checked before the four indexed reads that follow, so a colour without its
    // alpha component is an error and not a read past the end.
    if (v.size() != 4) return std::unexpected("configuration: backgroundColor needs four components");
    c.background = shell::Rgba{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                               static_cast<uint8_t>(v[3])};
  }
  return c;
}

// The steps of the assembly, in order; each fills its part of the context.

Status read_identity(const Documents& docs, shell::Context& ctx) {
  const json& app = docs.app;
  DECODE(product, field<std::string>(app, "productName"), std::unexpected);
  DECODE(version_text, field<std::string>(app, "version"), std::unexpected);
  DECODE(version, parse_version(version_text), std::unexpected);
  DECODE(identifier, field<std::string>(app, "identifier"), std::unexpected);
  ctx.product_name = product;
  ctx.version = version;
  ctx.identifier = identifier;
  const json& pkg = app.at("package");
  // Each of these entries may be absent and then becomes an empty text, unlike the product name,
  // version and identifier above.
  ctx.package = {pkg.value("name", ""), pkg.value("version", ""), pkg.value("authors", ""),
                 pkg.value("description", ""), pkg.value("crateName", "")};
  return {};
}

// Windows keep the order of the document, which find_origins relies on when it takes the web
// origin from entry 0. One invalid window fails the whole step.
Status read_windows(const Documents& docs, shell::Context& ctx) {
  for (const auto& w : docs.app.at("app").at("windows")) {
    DECODE(window, parse_window(w), std::unexpected);
    ctx.windows.push_back(std::move(window));
  }
  return {};
}

// The program's own permission set.
Status read_permissions(const Documents& docs, shell::Context& ctx) {
  for (const auto& p : docs.permissions.at("permissions")) {
    shell::Permission perm;
    // A missing identifier becomes an empty text here, which valid_identifier then rejects, so
    // absence needs no test of its own.
    perm.identifier = p.value("identifier", "");
    if (!valid_identifier(perm.identifier))
      return std::unexpected("configuration: invalid permission identifier `" + perm.identifier + "`");
    perm.allow = p.at("commands").at("allow").get<std::vector<std::string>>();
    perm.deny = p.at("commands").at("deny").get<std::vector<std::string>>();
    ctx.permissions.push_back(std::move(perm));
  }
  return {};
}

// The one capability.
Status read_capability(const Documents& docs, shell::Context& ctx) {
  const json& cap = docs.capability;
  auto& c = ctx.capability;
  c.identifier = cap.value("identifier", "");
  c.description = cap.value("description", "");
  c.remote_urls = cap.at("remote").at("urls").get<std::vector<std::string>>();
  c.local = cap.value("local", false);
  c.windows = cap.at("windows").get<std::vector<std::string>>();
  c.webviews = cap.at("webviews").get<std::vector<std::string>>();
  c.permissions = cap.at("permissions").get<std::vector<std::string>>();
  c.platforms = cap.at("platforms").get<std::vector<std::string>>();
  // Both pattern lists are checked here, before resolve_access copies them into the grants.
  for (const auto& u : c.remote_urls)
    if (!shell::valid_remote_pattern(u)) return std::unexpected("configuration: invalid remote URL pattern `" + u + "`");
  for (const auto& w : c.windows)
    if (!shell::valid_label_glob(w)) return std::unexpected("configuration: invalid window label pattern `" + w + "`");
  return {};
}

// The access table, from the capability and the permissions it names.
Status resolve_access(const Documents&, shell::Context& ctx) {
  // Every command that a named permission allows gets an entry with one grant per remote URL
  // pattern, each grant carrying the full list of window patterns. Two allowed commands and three
  // URLs thus give two entries of three grants each. Denied commands go into a plain list without
  // grants.
  const auto& c = ctx.capability;
  for (const auto& name : c.permissions) {
    // The scan runs to the end, so of two permissions with the same identifier the later one is
    // used. The pointer stays good because this step adds nothing to ctx.permissions.
    const shell::Permission* found = nullptr;
    for (const auto& p : ctx.permissions)
      if (p.identifier == name) found = &p;
    if (!found) return std::unexpected("configuration: unknown permission `" + name + "`");
    for (const auto& cmd : found->allow) {
      std::vector<shell::Grant> grants;
      for (const auto& u : c.remote_urls) grants.push_back({u, c.windows});
      // Entries are appended without a search for an earlier one, so a command allowed by two
      // permissions appears twice.
      ctx.access.allowed.emplace_back(cmd, std::move(grants));
    }
    for (const auto& cmd : found->deny) ctx.access.denied.push_back(cmd);
  }
  return {};
}

Status read_bundle_and_updater(const Documents& docs, shell::Context& ctx) {
  const json& app = docs.app;
  ctx.icons = app.at("bundle").at("icon").get<std::vector<std::string>>();
  const json& up = app.at("plugins").at("updater");
  ctx.updater.endpoints = up.at("endpoints").get<std::vector<std::string>>();
  // Every endpoint has to parse, not just the first one that find_origins uses.
  for (const auto& e : ctx.updater.endpoints)
    if (!Url::parse(e)) return std::unexpected("configuration: invalid updater endpoint `" + e + "`");
  ctx.updater.pubkey = up.value("pubkey", "");
  ctx.updater.windows_install_mode = up.at("windows").value("installMode", "");
  ctx.test_certificate = app.value("testCertificate", "");
  return {};
}

// The web application's and the update server's origins, from window entry 0 and the first
// updater endpoint.
Status find_origins(const Documents&, shell::Context& ctx) {
  // An empty list must not be indexed, so an empty text is parsed in place of entry 0. An address
  // that does not parse leaves the origin unset here and is no error.
  auto main_url = Url::parse(ctx.windows.empty() ? "" : ctx.windows[0].url);
  if (main_url) ctx.web_origin = main_url->origin();
  auto update_url = Url::parse(ctx.updater.endpoints.empty() ? "" : ctx.updater.endpoints[0]);
  if (update_url) ctx.update_origin = update_url->origin();
  return {};
}

}  // namespace

Result<shell::Context> build_context(const AssetTable& assets) {
  DECODE(docs, parse_documents(), std::unexpected);
  shell::Context ctx;
  using Step = Status (*)(const Documents&, shell::Context&);
  for (Step step : {read_identity, read_windows, read_permissions, read_capability, resolve_access,
                    read_bundle_and_updater, find_origins})
    if (auto done = step(docs, ctx); !done) return std::unexpected(done.error());

  ctx.default_icon = platform::load_default_icon({generated::icon_png, generated::icon_png_size});
  AssetTable table = assets;
  // The closure keeps its own copy of the table because the context outlives this call, while the
  // referenced argument may not. The copy is shallow: key and compressed are views, so the bytes
  // behind them must live as long as the context.
  ctx.asset = [table](std::string_view key) { return table.lookup(key); };
  return ctx;
}

}  // namespace orvane
