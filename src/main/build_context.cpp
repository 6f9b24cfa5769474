#include "main/build_context.h"

#include <brotli/decode.h>

#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/icon.h"
#include "support/url.h"

namespace orvane::generated {
extern const char app_json[];
extern const char capability_json[];
extern const char permissions_json[];
extern const unsigned char overlay_html_br[];
extern const std::size_t overlay_html_br_size;
extern const unsigned char icon_png[];
extern const std::size_t icon_png_size;
}  // namespace orvane::generated

namespace orvane {

using nlohmann::json;
using shell::Result;

std::optional<std::vector<uint8_t>> AssetTable::lookup(std::string_view wanted) const {
  if (wanted != key) return std::nullopt;
  std::vector<uint8_t> out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  const uint8_t* next_in = compressed.data();
  size_t available_in = compressed.size();
  uint8_t buffer[4096];
  BrotliDecoderResult result;
  do {
    uint8_t* next_out = buffer;
    size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

AssetTable embedded_assets() {
  return AssetTable{"/overlay.html", {generated::overlay_html_br, generated::overlay_html_br_size}};
}

std::string shell::Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {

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
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) return std::unexpected("invalid version `" + std::string(text) + "`");
    p = next;
  }
  if (p != end) return std::unexpected("invalid version `" + std::string(text) + "`");
  return v;
}

bool valid_identifier(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool valid_label_glob(std::string_view glob) {
  if (glob.empty()) return false;
  for (char c : glob)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_' || c == '*' ||
          c == '?'))
      return false;
  return true;
}

// Glob over window labels: "*" any run, "?" one byte.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Remote patterns are an origin and a path prefix ending in "*"; user, query and fragment are
// wildcards, as in a URL pattern built from such a string.
std::optional<Url> pattern_base(std::string_view pattern) {
  if (pattern.empty() || pattern.back() != '*') return std::nullopt;
  auto url = Url::parse(pattern.substr(0, pattern.size() - 1));
  if (!url || !url->has_host() || url->query() || url->fragment()) return std::nullopt;
  return url;
}

bool remote_matches(std::string_view pattern, std::string_view page_url) {
  auto base = pattern_base(pattern);
  auto page = Url::parse(page_url);
  if (!base || !page) return false;
  return page->scheme() == base->scheme() && page->has_host() && page->host() == base->host() &&
         page->port() == base->port() && page->path().starts_with(base->path());
}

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

#define TRY(var, expr)                                  \
  auto var##_r = (expr);                                \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

Result<shell::WindowConfig> parse_window(const json& w) {
  shell::WindowConfig c;
  TRY(label, field<std::string>(w, "label"));
  TRY(url, field<std::string>(w, "url"));
  if (!Url::parse(url)) return std::unexpected("configuration: invalid window url `" + url + "`");
  c.label = label;
  c.url = url;
  c.title = w.value("title", c.title);
  c.width = w.value("width", c.width);
  c.height = w.value("height", c.height);
  if (w.contains("minWidth") && w.contains("minHeight"))
    c.min_size = std::pair{w["minWidth"].get<double>(), w["minHeight"].get<double>()};
  c.center = w.value("center", c.center);
  c.drag_drop = w.value("dragDropEnabled", c.drag_drop);
  c.create = w.value("create", c.create);
  if (auto bg = w.find("backgroundColor"); bg != w.end()) {
    auto v = bg->get<std::vector<int>>();
    if (v.size() != 4) return std::unexpected("configuration: backgroundColor needs four components");
    c.background = shell::Rgba{static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                               static_cast<uint8_t>(v[3])};
  }
  return c;
}

}  // namespace

std::expected<void, std::string> shell::ResolvedAccess::check(std::string_view command, std::string_view label,
                                                             std::string_view page_url) const {
  auto refused = [&] {
    return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
  };
  for (const auto& d : denied)
    if (d == command) return refused();
  for (const auto& [name, grants] : allowed) {
    if (name != command) continue;
    for (const auto& g : grants) {
      bool window_ok = false;
      for (const auto& w : g.windows) window_ok = window_ok || glob_match(w, label);
      if (window_ok && remote_matches(g.remote_pattern, page_url)) return {};
    }
  }
  return refused();
}

Result<shell::Context> build_context(const AssetTable& assets) {
  json app, cap, perms;
  try {
    app = json::parse(generated::app_json);
    cap = json::parse(generated::capability_json);
    perms = json::parse(generated::permissions_json);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("configuration: ") + e.what());
  }
  shell::Context ctx;
  TRY(product, field<std::string>(app, "productName"));
  TRY(version_text, field<std::string>(app, "version"));
  TRY(version, parse_version(version_text));
  TRY(identifier, field<std::string>(app, "identifier"));
  ctx.product_name = product;
  ctx.version = version;
  ctx.identifier = identifier;
  const json& pkg = app["package"];
  ctx.package = {pkg.value("name", ""), pkg.value("version", ""), pkg.value("authors", ""),
                 pkg.value("description", ""), pkg.value("crateName", "")};

  for (const auto& w : app["app"]["windows"]) {
    TRY(window, parse_window(w));
    ctx.windows.push_back(std::move(window));
  }

  // The program's own permission set.
  for (const auto& p : perms["permissions"]) {
    shell::Permission perm;
    perm.identifier = p.value("identifier", "");
    if (!valid_identifier(perm.identifier))
      return std::unexpected("configuration: invalid permission identifier `" + perm.identifier + "`");
    perm.allow = p["commands"]["allow"].get<std::vector<std::string>>();
    perm.deny = p["commands"]["deny"].get<std::vector<std::string>>();
    ctx.permissions.push_back(std::move(perm));
  }

  // The one capability, and the access table resolved from it.
  auto& c = ctx.capability;
  c.identifier = cap.value("identifier", "");
  c.description = cap.value("description", "");
  c.remote_urls = cap["remote"]["urls"].get<std::vector<std::string>>();
  c.local = cap.value("local", false);
  c.windows = cap["windows"].get<std::vector<std::string>>();
  c.webviews = cap["webviews"].get<std::vector<std::string>>();
  c.permissions = cap["permissions"].get<std::vector<std::string>>();
  c.platforms = cap["platforms"].get<std::vector<std::string>>();
  for (const auto& u : c.remote_urls)
    if (!pattern_base(u)) return std::unexpected("configuration: invalid remote URL pattern `" + u + "`");
  for (const auto& w : c.windows)
    if (!valid_label_glob(w)) return std::unexpected("configuration: invalid window label pattern `" + w + "`");
  for (const auto& name : c.permissions) {
    const shell::Permission* found = nullptr;
    for (const auto& p : ctx.permissions)
      if (p.identifier == name) found = &p;
    if (!found) return std::unexpected("configuration: unknown permission `" + name + "`");
    for (const auto& cmd : found->allow) {
      std::vector<shell::Grant> grants;
      for (const auto& u : c.remote_urls) grants.push_back({u, c.windows});
      ctx.access.allowed.emplace_back(cmd, std::move(grants));
    }
    for (const auto& cmd : found->deny) ctx.access.denied.push_back(cmd);
  }

  ctx.icons = app["bundle"]["icon"].get<std::vector<std::string>>();
  const json& up = app["plugins"]["updater"];
  ctx.updater.endpoints = up["endpoints"].get<std::vector<std::string>>();
  for (const auto& e : ctx.updater.endpoints)
    if (!Url::parse(e)) return std::unexpected("configuration: invalid updater endpoint `" + e + "`");
  ctx.updater.pubkey = up.value("pubkey", "");
  ctx.updater.windows_install_mode = up["windows"].value("installMode", "");
  ctx.test_certificate = app.value("testCertificate", "");
  {
    auto main_url = Url::parse(ctx.windows.empty() ? "" : ctx.windows[0].url);
    if (main_url) ctx.web_origin = main_url->origin();
    auto update_url = Url::parse(ctx.updater.endpoints.empty() ? "" : ctx.updater.endpoints[0]);
    if (update_url) ctx.update_origin = update_url->origin();
  }

  ctx.default_icon = platform::load_default_icon({generated::icon_png, generated::icon_png_size});
  AssetTable table = assets;
  ctx.asset = [table](std::string_view key) { return table.lookup(key); };
  return ctx;
}

}  // namespace orvane
