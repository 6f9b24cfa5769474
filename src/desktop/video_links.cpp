/*
 * Recognises YouTube video, channel and sign-in links and opens a rebuilt address for them in the
 * default browser. The host selects one of three rules, and each either produces an address or
 * declines the link. The opened address is put together from fixed text plus pieces that passed a
 * character and length check, so the rest of the incoming link is dropped.
 */
#include "desktop/video_links.h"

#include <algorithm>
#include <cstdio>

namespace orvane {
namespace {

constexpr std::string_view kShortLinkHost = "youtu.be";
// Compared whole, so a subdomain that is not listed here is declined.
constexpr std::string_view kVideoHosts[] = {
    "youtube.com", "m.youtube.com", "www.youtube.com", "youtube-nocookie.com",
    "www.youtube-nocookie.com",
};
constexpr std::string_view kAccountHost = "accounts.google.com";
constexpr std::string_view kCanonical = "https://www.youtube.com";

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_video_id(std::string_view s) {
  return s.size() == 11 && std::all_of(s.begin(), s.end(), is_id_byte);
}

bool is_channel_id(std::string_view s) {
  return s.size() == 24 && s.starts_with("UC") && std::all_of(s.begin(), s.end(), is_id_byte);
}

// Only the characters and the length are checked, not the order of units: "90" and "1h2m3s" pass,
// "1:30" and an empty value do not. What passes needs no percent-encoding.
bool is_time_value(std::string_view s) {
  return !s.empty() && s.size() <= 16 && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == 'h' || c == 'm' || c == 's';
  });
}

std::string canonical(std::string_view rest) {
  std::string out(kCanonical);
  out += rest;
  return out;
}

// Shared by all video link forms. With the id abcdefghijk and "start=90" the result ends in
// "/watch?v=abcdefghijk&t=90". A bad id declines the link, whereas a bad time is merely left out.
std::optional<std::string> video_address(std::string_view candidate, const Url& url) {
  if (!is_video_id(candidate)) return std::nullopt;
  std::string out = canonical("/watch?v=");
  out += candidate;
  // An unusable "t" still hides "start".
  std::optional<std::string> time = query_value(url, "t");
  if (!time) time = query_value(url, "start");
  if (time && is_time_value(*time)) {
    out += "&t=";
    out += *time;
  }
  return out;
}

// Always gives a sign-in address; a "next" that does not lead to a valid video only loses the
// return target.
std::string sign_in_address(const Url& url) {
  std::string plain = canonical("/signin");
  std::optional<std::string> next = query_value(url, "next");
  if (!next || !next->starts_with("/watch?")) return plain;
  // Resolved against the link itself because "next" is a relative address, and parsing it gives
  // access to its own query.
  std::optional<Url> resolved = Url::parse(*next, &url);
  if (!resolved) return plain;
  std::optional<std::string> id = query_video_id(*resolved);
  if (!id || !is_video_id(*id)) return plain;
  // The fixed part is "/watch?v=" percent-encoded, since it sits inside another query. The id's
  // characters need no encoding.
  return plain + "?next=%2Fwatch%3Fv%3D" + *id;
}

std::optional<std::string> video_host_address(const Url& url) {
  std::string_view path = url.path();
  if (path == "/login" || path == "/signin" || path == "/signin/") return sign_in_address(url);
  if (path == "/watch") {
    std::optional<std::string> id = query_video_id(url);
    if (!id) return std::nullopt;
    return video_address(*id, url);
  }
  // For a path of slashes alone find_first_not_of gives npos, and substr would throw; the minimum
  // turns that into an empty rest.
  std::string_view rest = path.substr(std::min(path.find_first_not_of('/'), path.size()));
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view first = rest.substr(0, slash);
  std::string_view second = rest.substr(slash + 1);
  // Cuts anything after the second segment: "/embed/abcdefghijk/x" leaves "abcdefghijk".
  second = second.substr(0, second.find('/'));
  if (first == "live" || first == "embed" || first == "shorts") return video_address(second, url);
  if (first == "channel" && is_channel_id(second)) {
    return canonical("/channel/") + std::string(second);
  }
  return std::nullopt;
}

std::optional<std::string> account_host_address(const Url& url) {
  std::string_view path = url.path();
  if (path == "/ServiceLogin" || path == "/AccountChooser" || path == "/InteractiveLogin" ||
      path.starts_with("/v3/signin/") || path.starts_with("/signin/")) {
    return canonical("/signin");
  }
  return std::nullopt;
}

}  // namespace

// An empty value is still a value: "?t=" gives an empty text, not none.
std::optional<std::string> query_value(const Url& url, std::string_view name) {
  std::optional<std::string_view> query = url.query();
  if (!query) return std::nullopt;
  for (auto& [key, value] : parse_form_urlencoded(*query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::string> query_video_id(const Url& url) { return query_value(url, "v"); }

bool open_youtube_externally(const Url& url, platform::Launcher& launcher) {
  if (url.scheme() != "https" || url.port() || !url.username().empty() || url.has_password() ||
      !url.has_host()) {
    return false;
  }
  std::string_view host = url.host();
  std::optional<std::string> address;
  if (host == kShortLinkHost) {
    // The id is the path without its leading slash. substr(1) would throw on an empty path, hence
    // the test; extra segments fail the id check.
    std::string_view path = url.path();
    address = video_address(path.empty() ? path : path.substr(1), url);
  } else if (std::find(std::begin(kVideoHosts), std::end(kVideoHosts), host) !=
             std::end(kVideoHosts)) {
    address = video_host_address(url);
  } else if (host == kAccountHost) {
    address = account_host_address(url);
  }
  if (!address) return false;
  if (!launcher.open_default(*address)) std::fputs("Could not open the default browser\n", stderr);
  return true;
}

}  // namespace orvane
