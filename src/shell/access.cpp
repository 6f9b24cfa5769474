/*
 * Decides whether a page may call a command: denials by name come first, then one grant has to
 * match both the window label and the page address. Refusal is the default, so an unlisted command
 * or an address that does not parse ends in the same error. Labels are matched byte by byte,
 * remote patterns as parsed URLs.
 */
#include "shell/access.h"

#include <cctype>
#include <optional>

#include "shell/context.h"
#include "support/url.h"

namespace orvane::shell {

namespace {

std::optional<Url> pattern_base(std::string_view pattern) {
  if (pattern.empty() || pattern.back() != '*') return std::nullopt;
  auto url = Url::parse(pattern.substr(0, pattern.size() - 1));
  if (!url || !url->has_host() || url->query() || url->fragment()) return std::nullopt;
  return url;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The latest star and the start of its run are kept, so a later mismatch can lengthen the
      // run by one byte and retry. With "a*c" on "abcc" the pattern runs out at the first c, and
      // the retry makes the run "bc".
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

bool valid_label_glob(std::string_view glob) {
  if (glob.empty()) return false;
  for (char c : glob)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_' || c == '*' ||
          c == '?'))
      return false;
  return true;
}

bool valid_remote_pattern(std::string_view pattern) { return pattern_base(pattern).has_value(); }

bool remote_matches(std::string_view pattern, std::string_view page_url) {
  auto base = pattern_base(pattern);
  auto page = Url::parse(page_url);
  if (!base || !page) return false;
  return page->scheme() == base->scheme() && page->has_host() && page->host() == base->host() &&
         page->port() == base->port() && page->path().starts_with(base->path());
}

std::expected<void, std::string> ResolvedAccess::check(std::string_view command, std::string_view label,
                                                      std::string_view page_url) const {
  auto refused = [&] {
    return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
  };
  for (const auto& d : denied)
    if (d == command) return refused();
  for (const auto& [name, grants] : allowed) {
    if (name != command) continue;
    // Label and address must match within the same grant; halves of two grants do not combine.
    for (const auto& g : grants) {
      bool window_ok = false;
      for (const auto& w : g.windows) window_ok = window_ok || glob_match(w, label);
      if (window_ok && remote_matches(g.remote_pattern, page_url)) return {};
    }
  }
  return refused();
}

}  // namespace orvane::shell
