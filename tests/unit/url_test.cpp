#include "support/url.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace orvane {
namespace {

// Entries that need UTS #46 behaviour libidn2 2.3.3 does not have: it applies the IDNA2008
// DISALLOWED property, which refuses symbols that UTS #46 lists as valid (marked NV8 there).
const std::map<std::string, std::string>& idna_skips() {
  static const std::map<std::string, std::string> skips = {
      {"ftp://%e2%98%83", "U+2603 SNOWMAN is NV8"},
      {"https://%e2%98%83", "U+2603 SNOWMAN is NV8"},
      {"a\u2020--", "U+2020 DAGGER is NV8"},
      {"-\u2020", "U+2020 DAGGER is NV8"},
      {"x01234567890123456789012345678901234567890123456789012345678901\u2020",
       "U+2020 DAGGER is NV8"},
  };
  return skips;
}

// The test data's strings are JavaScript strings, some with unpaired surrogates; the URL
// constructor sees them as U+FFFD, and so must the JSON reader, which refuses them otherwise.
std::string replace_lone_surrogates(const std::string& text) {
  auto hex4 = [&](size_t at, unsigned& value) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
    value = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
      char c = text[k];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    unsigned unit = 0, next = 0;
    if (text[i + 1] != 'u' || !hex4(i, unit)) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && hex4(i + 6, next) && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

nlohmann::json load(const std::string& name) {
  std::ifstream file(std::string(ORVANE_TEST_DATA_DIR) + "/url/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// The attribute forms of the URL class that the test data uses.
struct Attributes {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash,
      origin;
  bool operator==(const Attributes&) const = default;
};

Attributes attributes(const Url& u) {
  Attributes a;
  a.href = u.href();
  a.protocol = std::string(u.scheme()) + ":";
  a.username = u.username();
  a.password = u.password();
  a.hostname = u.host();
  a.port = u.port() ? std::to_string(*u.port()) : "";
  a.host = a.hostname + (u.port() ? ":" + a.port : "");
  a.pathname = u.path();
  a.search = u.query() && !u.query()->empty() ? "?" + std::string(*u.query()) : "";
  a.hash = u.fragment() && !u.fragment()->empty() ? "#" + std::string(*u.fragment()) : "";
  a.origin = u.origin();
  return a;
}

std::optional<Url> parse_with_base(const std::string& input, const nlohmann::json& base) {
  if (base.is_null()) return Url::parse(input);
  std::optional<Url> b = Url::parse(base.get<std::string>());
  if (!b) return std::nullopt;
  return Url::parse(input, &*b);
}

// Each input parses, with no base, to `href`; a null `href` means that it fails.
struct HrefCase {
  const char* input;
  const char* href;
};

void expect_hrefs(std::span<const HrefCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> url = Url::parse(c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(UrlTest, WebPlatformTestData) {
  nlohmann::json data = load("urltestdata.json");
  int checked = 0;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"];
    const nlohmann::json base = entry.value("base", nlohmann::json());
    if (idna_skips().count(input)) continue;
    SCOPED_TRACE("input <" + input + "> base <" + (base.is_null() ? "null" : base.dump()) + ">");
    ++checked;
    std::optional<Url> url = parse_with_base(input, base);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    Attributes a = attributes(*url);
    EXPECT_EQ(a.href, entry["href"]);
    EXPECT_EQ(a.protocol, entry["protocol"]);
    EXPECT_EQ(a.username, entry["username"]);
    EXPECT_EQ(a.password, entry["password"]);
    EXPECT_EQ(a.host, entry["host"]);
    EXPECT_EQ(a.hostname, entry["hostname"]);
    EXPECT_EQ(a.port, entry["port"]);
    EXPECT_EQ(a.pathname, entry["pathname"]);
    EXPECT_EQ(a.search, entry["search"]);
    EXPECT_EQ(a.hash, entry["hash"]);
    if (entry.contains("origin")) {
      EXPECT_EQ(a.origin, entry["origin"]);
    }

    // The serialisation parses to itself, component by component.
    std::optional<Url> again = Url::parse(a.href);
    EXPECT_TRUE(again && attributes(*again) == a) << "reparsing " << a.href;
  }
  EXPECT_GT(checked, 500);
}

TEST(UrlTest, IdnaToAsciiData) {
  nlohmann::json data = load("toascii.json");
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"];
    if (idna_skips().count(input)) continue;
    SCOPED_TRACE("input <" + input + ">");
    std::optional<Url> url = Url::parse("https://" + input + "/x");
    if (entry["output"].is_null()) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed to parse";
      continue;
    }
    EXPECT_EQ(url->host(), entry["output"]);
    EXPECT_EQ(url->path(), "/x");
    EXPECT_EQ(url->href(), "https://" + entry["output"].get<std::string>() + "/x");
  }
}

// A host label that only reads "xn--" once mapped is still an A-label and is checked as one.
TEST(UrlTest, LabelsThatMapToPunycodeAreCheckedAsPunycode) {
  const HrefCase cases[] = {
      {"https://xn--a/", nullptr},
      {"https://xn--a\u2060/", nullptr},           // WORD JOINER is ignored
      {"https://xn--\u200Ba/", nullptr},           // ZERO WIDTH SPACE is ignored
      {"https://x\u00ADn--a/", nullptr},           // SOFT HYPHEN is ignored
      {"https://\uFF58n--a/", nullptr},            // fullwidth x
      {"https://XN\uFF0D-a/", nullptr},            // fullwidth hyphen
      {"https://a.\uFF58n--a.b/", nullptr},        // not the first label
      {"https://xn--a%E2%81%A0/", nullptr},        // the ignored character percent-encoded
      {"https://\uFF58n--ls8h/", nullptr},         // valid Punycode, but of a symbol
      {"https://\uFF58n--mnchen-3ya.de/", "https://xn--mnchen-3ya.de/"},
      {"https://xn--mnchen-3ya\u2060.de/", "https://xn--mnchen-3ya.de/"},
      {"https://xn--mnchen-3ya\uFF0Ede/", "https://xn--mnchen-3ya.de/"},
      {"https://\uFF58n--MNCHEN-3YA.de/", "https://xn--mnchen-3ya.de/"},
  };
  expect_hrefs(cases);
}

// Pieces that steer the parser into its corners: delimiters, escapes, IPv4 and IPv6 forms, and
// characters that IDNA maps, ignores or refuses.
const char* const kMutationPieces[] = {
    ":", "/", "//", "\\", "?", "#", "@", ".", "..", "/./", "/../", "%", "%2e", "%2E", "%41",
    "%00", "%25", "%zz", "[", "]", "[::1]", "[1::", ":80", ":443", ":0", ":65536", " ", "\t",
    "\n", "\x01", "\x7F", "xn--", "XN--", "xn--a", "xn--ls8h", "xn--mnchen-3ya", "\u2060",
    "\u200B", "\u00AD", "\u200C", "\u200D", "\uFF58", "\uFF4E", "\uFF10", "\uFF0D", "\u3002",
    "\uFF0E", "\uFF61", "\u00DF", "\u00FC", "\u0301", "\u05D0", "\u0661", "\u2488", "\uFF05",
    "%ef%bc%85", "%e2%81%a0", "%E3%80%82", "\xFF", "\xC3", "\xED\xA0\x80", "\uFFFD", "A", "a",
    "Z", "0", "1", "09", "0x", "0X1f", "255", "4294967296", "1.2.3.4", "-", "_", "~", "'", "`",
    "{", "}", "^", "|", "<", ">", "\"", "=", ";", "+", "file:", "http:", "https://", "sc:",
    "sc://", "data:", "blob:", "C:", "c|", "localhost", "%78n--", "%C3%9F", "%ef%bc%8e",
    "%e3%80%82", "\u0663", "\u06F3", "\u0627", "1\u3002", "\u00A0", "\uFEFF", "\u180E",
    "\U0001F4A9",
};

std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937& rng) {
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int rounds = 1 + static_cast<int>(pick(3));
  for (int round = 0; round < rounds; ++round) {
    const size_t at = pick(s.size() + 1);
    switch (pick(6)) {
      case 0:
      case 1:
        s.insert(at, kMutationPieces[pick(std::size(kMutationPieces))]);
        break;
      case 2:
        if (at < s.size()) s.erase(at, 1 + pick(3));
        break;
      case 3:
        if (at < s.size()) s.replace(at, 1, kMutationPieces[pick(std::size(kMutationPieces))]);
        break;
      case 4: {  // this input's head, another's tail
        const std::string& other = corpus[pick(corpus.size())];
        s = s.substr(0, at) + other.substr(pick(other.size() + 1));
        break;
      }
      default:
        if (at < s.size() && std::isalpha(static_cast<unsigned char>(s[at]))) s[at] ^= 0x20;
        break;
    }
  }
  return s;
}

// Whatever parses serialises to an href that parses again to the same URL, component by
// component: over the test data's inputs, their serialisations, and a fixed stream of mutations
// of them. A leading space, which parsing drops, keeps an input off the one-pass path for
// serialised addresses; both ways must give the same URL.
TEST(UrlTest, EveryHrefParsesToItself) {
  struct Input {
    std::string input;
    std::optional<std::string> base;
  };
  std::vector<Input> inputs;
  for (const auto& entry : load("urltestdata.json")) {
    if (!entry.is_object()) continue;
    Input in{entry["input"].get<std::string>(), std::nullopt};
    if (entry.contains("base") && !entry["base"].is_null()) in.base = entry["base"];
    inputs.push_back(std::move(in));
    if (entry.contains("href")) inputs.push_back({entry["href"].get<std::string>(), std::nullopt});
  }
  for (const auto& entry : load("toascii.json")) {
    if (entry.is_object()) inputs.push_back({"https://" + entry["input"].get<std::string>() + "/x", {}});
  }
  std::vector<std::string> corpus;
  for (const Input& in : inputs) corpus.push_back(in.input);

  std::vector<std::string> faults;
  auto fault = [&](const std::string& input, const std::optional<Url>& first, const char* then,
                   const std::optional<Url>& second) {
    auto shown = [](const std::optional<Url>& url) {
      if (!url) return std::string("failure");
      return nlohmann::json(url->href()).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    if (faults.size() == 20) {
      faults.back() = "... and more";
      return;
    }
    faults.push_back(nlohmann::json(input).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                     " -> " + shown(first) + then + shown(second));
  };
  auto same = [](const std::optional<Url>& a, const std::optional<Url>& b) {
    return a.has_value() == b.has_value() && (!a || attributes(*a) == attributes(*b));
  };
  auto check = [&](const std::string& input, const Url* base) {
    std::optional<Url> url = Url::parse(input, base);
    std::optional<Url> full = Url::parse(" " + input, base);
    if (!same(url, full)) fault(input, url, ", with a leading space ", full);
    if (!url) return;
    std::optional<Url> again = Url::parse(url->href());
    if (!same(url, again)) fault(input, url, " -> ", again);
  };

  std::vector<std::optional<Url>> bases;
  for (const Input& in : inputs) {
    bases.push_back(in.base ? Url::parse(*in.base) : std::nullopt);
    check(in.input, bases.back() ? &*bases.back() : nullptr);
  }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kMutations = 100000;  // instrumented builds are many times slower
#else
  constexpr int kMutations = 300000;
#endif
  std::mt19937 rng(20240611);
  for (int i = 0; i < kMutations; ++i) {
    const size_t k = std::uniform_int_distribution<size_t>(0, inputs.size() - 1)(rng);
    const bool with_base = bases[k] && (rng() & 1);
    check(mutate(inputs[k].input, corpus, rng), with_base ? &*bases[k] : nullptr);
  }
  for (const std::string& text : faults) ADD_FAILURE() << text;
}

// The test data has no file URLs; these follow the standard's drive-letter rules.
TEST(UrlTest, FileUrls) {
  struct Case {
    const char* input;
    const char* base;
    const char* href;
  } cases[] = {
      {"file:", nullptr, "file:///"},
      {"file:///C:/a/../..", nullptr, "file:///C:/"},
      {"file://localhost/C|/x", nullptr, "file:///C:/x"},
      {"file://LOCALHOST/x", nullptr, "file:///x"},
      {"file:C|/m/", nullptr, "file:///C:/m/"},
      {"file://C|/foo", nullptr, "file:///C:/foo"},
      {"file://example.net/C:/", nullptr, "file://example.net/C:/"},
      {"file:///C%3A/", nullptr, "file:///C%3A/"},
      {"/x", "file:///C:/a/b", "file:///C:/x"},
      {"..", "file:///C:/", "file:///C:/"},
      {"/d:/y", "file:///C:/a", "file:///d:/y"},
      {"d|/y", "file:///C:/a", "file:///d:/y"},
      {"?q", "file:///C:/a?old", "file:///C:/a?q"},
      {"\\\\server\\file", "file:///tmp/mock/path", "file://server/file"},
      {"file://ho%20st/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " against " + (c.base ? c.base : "none"));
    std::optional<Url> base;
    if (c.base) base = Url::parse(c.base);
    std::optional<Url> url = Url::parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url);
      continue;
    }
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
    EXPECT_TRUE(url->has_host());
    EXPECT_EQ(url->origin(), "null");
  }
}

// Addresses that look serialised but are not: each must still be normalised.
TEST(UrlTest, NearlySerialisedAddresses) {
  const HrefCase cases[] = {
      {"http://example.com/", "http://example.com/"},
      {"http://example.com", "http://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"wss://example.com:443/", "wss://example.com/"},
      {"ftp://example.com:21/", "ftp://example.com/"},
      {"http://example.com:0080/", "http://example.com/"},
      {"http://example.com:08080/", "http://example.com:8080/"},
      {"http://example.com:/", "http://example.com/"},
      {"http://example.com:65536/", nullptr},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/c", "http://example.com/c"},
      {"http://example.com/a\\b", "http://example.com/a/b"},
      {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"},
      {"https://example.com/?it's", "https://example.com/?it%27s"},
      {"http://1.2.3.4/", "http://1.2.3.4/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://example.123/", nullptr},
      {"http://xn--mnchen-3ya.de/", "http://xn--mnchen-3ya.de/"},
      {"http://xn--a.de/", nullptr},
      {"http://user@example.com/", "http://user@example.com/"},
      {"http://example.com/?#", "http://example.com/?#"},
  };
  expect_hrefs(cases);
}

TEST(UrlTest, ComponentsOfAParsedAddress) {
  std::optional<Url> url = Url::parse("HTTPS://user:pa%3Ass@EXAMPLE.com:8443/a/./b/../c?x=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://user:pa%3Ass@example.com:8443/a/c?x=1#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "user");
  EXPECT_EQ(url->password(), "pa%3Ass");
  EXPECT_TRUE(url->has_password());
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/c");
  EXPECT_EQ(url->query(), "x=1");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->origin(), "https://example.com:8443");

  // An empty query or fragment is present, not absent.
  std::optional<Url> empty = Url::parse("https://example.com/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_FALSE(empty->has_password());
  EXPECT_EQ(empty->port(), std::nullopt);

  std::optional<Url> none = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_host());
  EXPECT_EQ(none->host(), "");
  EXPECT_EQ(none->query(), std::nullopt);
  EXPECT_EQ(none->fragment(), std::nullopt);
  EXPECT_EQ(none->path(), "someone@example.com");
}

TEST(UrlTest, FormUrlencoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* input;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"%61%3D=%2B%26", {{"a=", "+&"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"=v", {{"", "v"}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},
      {"q=%C3%A9%FF", {{"q", "\xC3\xA9\xEF\xBF\xBD"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
  }
}

}  // namespace
}  // namespace orvane
