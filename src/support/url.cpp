/*
 * Parses a URL into one normalised string plus 32-bit offsets of its parts, following the state
 * machine of the WHATWG URL Standard, and also splits form-encoded data into pairs. Url::parse
 * first tries parse_serialised, which accepts text already in its final form; otherwise it trims
 * the input and lets parse_record fill a per-thread UrlRecord, which build then lays out as a Url.
 * Byte classes come from tables computed at compile time, so the scanning loops look up one entry
 * per byte. The record's buffers are reused, so it must be reset before each full parse.
 */
#include "support/url.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/idna.h"

namespace orvane {
namespace url_internal {
enum class SchemeType : uint8_t { NotSpecial, Http, Https, Ws, Wss, Ftp, File };
}
using url_internal::SchemeType;

namespace {

// ---------------------------------------------------------------------------------------------
// Character classes and percent-encode sets

enum : uint8_t {
  // One bit per percent-encode set, so a single table byte tells every set a character belongs to
  // and a caller tests it with one mask.
  kC0Set = 1,
  kFragmentSet = 2,
  kQuerySet = 4,
  kSpecialQuerySet = 8,
  kPathSet = 16,
  kUserinfoSet = 32,
};

// The sets build on one another: query extends C0, path extends query, and user info extends path.
// '%' is in none of them, so an escape already present, such as "%20", is copied through instead
// of turning into "%2520".
constexpr std::array<uint8_t, 256> make_encode_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool c0 = c < 0x20 || c > 0x7E;
    bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    bool special_query = query || c == '\'';
    bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                    (c >= '[' && c <= '^') || c == '|';
    t[c] = static_cast<uint8_t>((c0 ? kC0Set : 0) | (fragment ? kFragmentSet : 0) |
                                (query ? kQuerySet : 0) | (special_query ? kSpecialQuerySet : 0) |
                                (path ? kPathSet : 0) | (userinfo ? kUserinfoSet : 0));
  }
  return t;
}
constexpr auto kEncode = make_encode_table();

enum : uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

// Each byte forbidden in a host is forbidden in a domain too. '%' is refused only in domains:
// those are percent-decoded before the check, so one that is left over is an error, while hosts of
// non-special schemes keep their escapes as written.
constexpr std::array<uint8_t, 256> make_host_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    bool host = c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' ||
                c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
                c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    bool domain = host || c < 0x20 || c == '%' || c == 0x7F;
    t[c] = static_cast<uint8_t>((host ? kForbiddenHost : 0) | (domain ? kForbiddenDomain : 0));
  }
  return t;
}
constexpr auto kHostTable = make_host_table();

// Bytes that end or split a component, for the scanning loops.
enum : uint16_t {
  kSlash = 1,
  kBackslash = 2,
  kQuestion = 4,
  kHash = 8,
  kAt = 16,
  kColon = 32,
  kBracket = 64,
  kSchemeByte = 128,
  kTabOrNewline = 256,
};

constexpr std::array<uint16_t, 256> make_delimiter_table() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint16_t v = 0;
    if (c == '/') v |= kSlash;
    if (c == '\\') v |= kBackslash;
    if (c == '?') v |= kQuestion;
    if (c == '#') v |= kHash;
    if (c == '@') v |= kAt;
    if (c == ':') v |= kColon;
    if (c == '[' || c == ']') v |= kBracket;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '-' || c == '.') {
      v |= kSchemeByte;
    }
    if (c == '\t' || c == '\n' || c == '\r') v |= kTabOrNewline;
    t[c] = v;
  }
  return t;
}
constexpr auto kDelimiters = make_delimiter_table();

// The first position at or after `from` whose byte is in `mask`, or the end.
size_t scan_to(std::string_view s, size_t from, uint16_t mask) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  while (from < n && !(kDelimiters[d[from]] & mask)) ++from;
  return from;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an int so that the parser's end marker, -1, can be passed in and simply fails the test;
// is_digit does the same.
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void percent_encode_into(std::string& out, std::string_view s, uint8_t set) {
  // `run` marks the start of the stretch not yet copied, so unescaped text is appended in blocks
  // rather than byte by byte. Output is added to what `out` already holds. With the path set, "a
  // b" gives "a", then "%20", then "b".
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (kEncode[c] & set) {
      out.append(s.data() + run, i - run);
      const char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 3);
      run = i + 1;
    }
  }
  out.append(s.data() + run, s.size() - run);
}

// For one component: 1 for the bytes that end it, 2 for those to percent-encode, 0 otherwise.
using RunTable = std::array<uint8_t, 256>;
constexpr RunTable make_run_table(uint16_t stop, uint8_t set) {
  RunTable t{};
  for (int c = 0; c < 256; ++c) {
    // Ending wins over encoding: '?' is in the path set, yet in a path it must stop the run so
    // that the query can start, and not become "%3F".
    t[c] = (kDelimiters[c] & stop) ? 1 : (kEncode[c] & set) ? 2 : 0;
  }
  return t;
}
constexpr RunTable kSpecialPathRun = make_run_table(kSlash | kBackslash | kQuestion | kHash, kPathSet);
constexpr RunTable kPathRun = make_run_table(kSlash | kQuestion | kHash, kPathSet);
constexpr RunTable kOpaquePathRun = make_run_table(kQuestion | kHash, kC0Set);
constexpr RunTable kSpecialQueryRun = make_run_table(kHash, kSpecialQuerySet);
constexpr RunTable kQueryRun = make_run_table(kHash, kQuerySet);
constexpr RunTable kFragmentRun = make_run_table(0, kFragmentSet);

// Appends `s` from `from` to the first byte that ends the component, percent-encoded; answers
// where it stopped.
size_t percent_encode_run(std::string& out, std::string_view s, size_t from, const RunTable& t) {
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t run = from;
  size_t i = from;
  // Each pass skips a stretch of plain bytes, then either stops at the end of the component or
  // escapes a single byte. The stretch is copied in one append before the escape, and the last one
  // after the loop. The stop byte itself is not consumed, so the caller can read it at the
  // returned index.
  while (true) {
    while (i < n && t[d[i]] == 0) ++i;
    if (i == n || t[d[i]] == 1) break;
    out.append(s.data() + run, i - run);
    const char esc[3] = {'%', kHex[d[i] >> 4], kHex[d[i] & 15]};
    out.append(esc, 3);
    run = ++i;
  }
  out.append(s.data() + run, i - run);
  return i;
}

void percent_decode_into(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape is decoded only when two hex digits follow within the text; otherwise the '%' is
    // kept as an ordinary byte, so "100%" and "%zz" come out unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
}

// UTF-8 decode with replacement, the way the Encoding Standard's decoder does it.
void repair_utf8(std::string& s) {
  bool ascii = true;
  for (char c : s) ascii &= static_cast<unsigned char>(c) < 0x80;
  if (ascii) return;
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    int extra = 0;
    // The range allowed for the first continuation byte is narrowed for some lead bytes: 0xE0 and
    // 0xF0 would otherwise admit overlong forms, 0xED surrogates, and 0xF4 code points above
    // U+10FFFF. After that byte the range goes back to 0x80 to 0xBF.
    unsigned lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    while (seen < extra && j < n) {
      auto c = static_cast<unsigned char>(s[j]);
      if (c < lower || c > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    // A sequence cut short gives one replacement character for the bytes accepted so far. For E2
    // 82 41, `j` stops at 41, so the output is U+FFFD followed by "A".
    if (seen == extra) {
      out.append(s, i, j - i);
    } else {
      out += "\xEF\xBF\xBD";  // the byte that broke the sequence is read again
    }
    i = j;
  }
  s = std::move(out);
}

// Compares without folding case, so the scheme must be lower-case already; the state machine
// lowers it, and parse_serialised accepts only a to z. Switching on the length leaves at most two
// comparisons.
SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2:
      if (s == "ws") return SchemeType::Ws;
      break;
    case 3:
      if (s == "wss") return SchemeType::Wss;
      if (s == "ftp") return SchemeType::Ftp;
      break;
    case 4:
      if (s == "http") return SchemeType::Http;
      if (s == "file") return SchemeType::File;
      break;
    case 5:
      if (s == "https") return SchemeType::Https;
      break;
    default:
      break;
  }
  return SchemeType::NotSpecial;
}

int default_port(SchemeType t) {
  switch (t) {
    case SchemeType::Http:
    case SchemeType::Ws:
      return 80;
    case SchemeType::Https:
    case SchemeType::Wss:
      return 443;
    case SchemeType::Ftp:
      return 21;
    default:
      // -1 also stands for no port in UrlRecord, and it cannot equal a parsed port, so file and
      // non-special schemes never have a port dropped as the default.
      return -1;
  }
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_alpha(s[0]) || (s[1] != ':' && s[1] != '|')) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_dot_escape(std::string_view s) {  // "%2e", any case
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}
bool is_single_dot(std::string_view s) { return s == "." || is_dot_escape(s); }
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_escape(s.substr(1))) ||
             (s[3] == '.' && is_dot_escape(s.substr(0, 3)));
    case 6:
      return is_dot_escape(s.substr(0, 3)) && is_dot_escape(s.substr(3));
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool parse_ipv6(std::string_view in, std::array<uint16_t, 8>& address) {
  address.fill(0);
  // `piece` is the index of the next 16-bit group and `compress` the index just after the "::", or
  // -1 while none has been seen. The text comes without its brackets, and `at` answers -1 past the
  // end, so looking ahead needs no bounds check.
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = in.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A dot means that the digits just read begin an embedded IPv4 address, so they are given back
    // and read again as decimal. The address fills two groups, which is why at most six may come
    // before it.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= static_cast<size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_digit(at(p))) return false;
        while (is_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two decimal parts share one group, the first in its high byte: 192 and 168 become
        // 0xC0A8. `piece` moves on after the second and the fourth part.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // The groups written after "::" are moved to the end, leaving the zeros between. For "1::2",
  // address[0] is 1, address[2] is 2, `compress` is 2 and `piece` is 3, so one swap exchanges
  // address[7] and address[2]. Without "::" exactly eight groups are needed.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<uint16_t, 8>& a, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero group is written as 0, and the strict comparison lets the
  // earlier of two equal runs win.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The group before the run has already written its ':', so only one more is due, except at
      // the very start. The groups 1:0:0:0:0:0:0:2 give "[1::2]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, a[i], 16);
    out.append(buf, res.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// One dotted part; values beyond 2^32 are clamped, which every caller refuses anyway.
bool parse_ipv4_number(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  unsigned radix = 10;
  // A "0x" prefix selects hexadecimal and a leading zero octal, so "010" is 8 and "08" fails. A
  // bare "0x" has no digits left and counts as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return false;
    v = v * radix + static_cast<unsigned>(d);
    // Clamping in each step keeps the next multiplication far below the 64-bit limit, however many
    // digits follow.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;
  }
  out = v;
  return true;
}

bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  // Most names end in a letter that no number form can end in.
  if (s.empty()) return false;
  if (hex_value(s.back()) < 0 && s.back() != 'x' && s.back() != 'X') return false;
  size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // A last label of digits alone counts even when it is no valid number, such as "09", so that
  // parse_host hands the name to parse_ipv4 and refuses it instead of keeping it as a domain.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits &= is_digit(c);
    if (digits) return true;
  }
  uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view s, uint32_t& out) {
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  uint64_t last = numbers[count - 1];
  if (last >= (1ull << (8 * (5 - count)))) return false;
  uint64_t v = last;
  for (size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  out = static_cast<uint32_t>(v);
  return true;
}

void serialize_ipv4(uint32_t v, std::string& out) {
  char buf[16];
  char* p = buf;
  for (int i = 3; i >= 0; --i) {
    p = std::to_chars(p, buf + sizeof buf, (v >> (8 * i)) & 0xFF).ptr;
    if (i) *p++ = '.';
  }
  out.append(buf, p);
}

// Per byte of a domain: its lower-case form, or 0 for bytes that forbid the domain, or 1 for
// bytes that need IDNA.
constexpr std::array<uint8_t, 256> make_domain_table() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      // No lower-cased byte can collide with the markers 0 and 1, because the control characters
      // are all forbidden and so keep 0.
      t[c] = 1;
    } else if (!(kHostTable[c] & kForbiddenDomain)) {
      t[c] = static_cast<uint8_t>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    }
  }
  return t;
}
constexpr auto kDomainBytes = make_domain_table();

enum class Simple { Done, NeedsIdna, Forbidden };

// Lower-cases an ASCII domain into `out`; non-ASCII or a Punycode label needs the full IDNA
// processing. A forbidden byte fails the domain either way, as IDNA keeps ASCII bytes.
Simple simple_domain(std::string_view s, std::string& out) {
  out.resize(s.size());
  const auto* d = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t v = kDomainBytes[d[i]];
    // The first byte that is not plain decides. When a non-ASCII byte comes before a forbidden
    // one, the answer is NeedsIdna, and parse_host then checks the bytes of the IDNA result again.
    if (v <= 1) return v ? Simple::NeedsIdna : Simple::Forbidden;
    out[i] = static_cast<char>(v);
  }
  // Punycode labels are checked by IDNA processing.
  std::string_view lower = out;
  if (lower.starts_with("xn--") || lower.find(".xn--") != std::string_view::npos) {
    return Simple::NeedsIdna;
  }
  return Simple::Done;
}

// Writes the normalised host to `out`, whose content means nothing after false. Bracketed text is
// IPv6 whatever the scheme; a non-special host is only escaped and may be empty; a special one
// goes through decoding, lower-casing or IDNA, and the IPv4 check.
bool parse_host(std::string_view input, bool special, std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    serialize_ipv6(address, out);
    return true;
  }
  if (!special) {
    for (char c : input) {
      if (kHostTable[static_cast<unsigned char>(c)] & kForbiddenHost) return false;
    }
    percent_encode_into(out, input, kC0Set);
    return true;
  }

  std::string_view domain = input;
  // `domain` may point into this buffer, so it has to stay unchanged until the IDNA call is done.
  // Decoding comes before the checks, so "%41.b" becomes "a.b", and an escaped '/' is refused as a
  // forbidden byte.
  thread_local std::string decoded;
  if (input.find('%') != std::string_view::npos) {
    decoded.clear();
    percent_decode_into(decoded, input);
    domain = decoded;
  }
  switch (simple_domain(domain, out)) {
    case Simple::Done:
      break;
    case Simple::Forbidden:
      return false;
    case Simple::NeedsIdna: {
      std::optional<std::string> ascii = domain_to_ascii(domain);
      if (!ascii || ascii->empty()) return false;
      out = std::move(*ascii);
      for (char c : out) {
        if (kHostTable[static_cast<unsigned char>(c)] & kForbiddenDomain) return false;
      }
      break;
    }
  }
  if (out.empty()) return false;
  if (ends_in_number(out)) {
    uint32_t v;
    if (!parse_ipv4(out, v)) return false;
    out.clear();
    serialize_ipv4(v, out);
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser

namespace url_internal {
// The URL record while it is being built; kept per thread so parsing reuses its buffers.
struct UrlRecord {
  // The components are stored already normalised and escaped, without the delimiters around them;
  // build() adds those. The has_ flags keep an empty component apart from an absent one, so a bare
  // '?' survives.
  std::string scheme;
  SchemeType type = SchemeType::NotSpecial;
  std::string username, password;
  bool has_host = false;
  std::string host;
  int port = -1;
  bool opaque_path = false;
  std::string path;  // each segment with its leading "/", or the opaque path
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  // clear() keeps the strings' buffers for the next parse on the thread. A field left out here
  // would carry over from one URL into the next.
  void reset() {
    scheme.clear();
    type = SchemeType::NotSpecial;
    username.clear();
    password.clear();
    has_host = false;
    host.clear();
    port = -1;
    opaque_path = false;
    path.clear();
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }
  bool special() const { return type != SchemeType::NotSpecial; }
};
}  // namespace url_internal
using url_internal::UrlRecord;

struct UrlAccess {
  static SchemeType type(const Url& u) { return static_cast<SchemeType>(u.scheme_type_); }
  static bool opaque(const Url& u) { return u.opaque_path_; }
  static bool parse_record(std::string_view in, const Url* base, UrlRecord& r);
  static Url build(const UrlRecord& r);
  static std::optional<Url> parse_serialised(std::string_view in);
  static void copy_authority(const Url& base, UrlRecord& r) {
    r.username = base.username();
    r.password = base.password();
    r.has_host = base.has_host_;
    r.host = base.host();
    r.port = base.has_port_ ? base.port_ : -1;
  }
};

namespace {

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

void shorten_path(UrlRecord& r) {
  // A file path that is only a drive, such as "/C:", is not shortened, so ".." cannot climb above
  // the drive.
  if (r.type == SchemeType::File && r.path.size() == 3 &&
      is_normalized_drive_letter(std::string_view(r.path).substr(1))) {
    return;
  }
  size_t slash = r.path.rfind('/');
  if (slash != std::string::npos) r.path.resize(slash);
}

std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? end : end - 1);
}

}  // namespace

// Runs the state machine over `in` and fills `r`, which the caller must have reset. False means
// the URL is invalid, and `r` may then be half filled. Text that lacks a scheme fails without a
// base; the states that use `base` untested are reached only after NoScheme or Scheme has found
// one.
bool UrlAccess::parse_record(std::string_view in, const Url* base, UrlRecord& r) {
  constexpr int kEof = -1;
  const auto n = static_cast<ptrdiff_t>(in.size());
  auto at = [&](ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[static_cast<size_t>(i)]) : kEof;
  };
  auto sub = [&](ptrdiff_t from, ptrdiff_t to) {
    return std::string_view(in.data() + from, static_cast<size_t>(to - from));
  };
  auto copy_path_and_query = [&](const Url& b) {
    r.path = b.path();
    r.has_query = b.has_query_;
    r.query = b.query().value_or(std::string_view());
  };

  State state = State::SchemeStart;
  bool segment_open = false;  // the file-host drive-letter quirk hands over a started segment
  size_t segment_start = 0;

  // Each pass handles position p, and the loop header then steps past it. A state that only picks
  // its successor does --p, so the next state reads the same byte again. The loop ends once a
  // state leaves p at or beyond the end; p == n can itself be visited, so the states also have to
  // cope with kEof.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          // Most inputs have a scheme: take it whole when a ':' ends it.
          ptrdiff_t q = p + 1;
          while (q < n && (kDelimiters[static_cast<unsigned char>(in[static_cast<size_t>(q)])] &
                           kSchemeByte)) {
            ++q;
          }
          if (at(q) == ':') {
            r.scheme.resize(static_cast<size_t>(q - p));
            for (ptrdiff_t i = p; i < q; ++i) {
              r.scheme[static_cast<size_t>(i - p)] = to_lower(in[static_cast<size_t>(i)]);
            }
            // Stops one short of the ':' so that the Scheme state reads the colon next and
            // classifies the whole scheme at once.
            p = q - 1;
          } else {
            r.scheme.push_back(to_lower(static_cast<char>(c)));
          }
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          r.scheme.push_back(to_lower(static_cast<char>(c)));
        } else if (c == ':') {
          r.type = classify_scheme(r.scheme);
          if (r.type == SchemeType::File) {
            state = State::File;
          } else if (r.special() && base && type(*base) == r.type) {
            // "http:x" against an http base is a relative reference; only a "//" after the colon
            // makes it absolute.
            state = State::SpecialRelativeOrAuthority;
          } else if (r.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            r.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          r.scheme.clear();
          state = State::NoScheme;
          p = -1;  // start over
        }
        break;

      case State::NoScheme:
        // An opaque base has no hierarchy to resolve against, so only a fragment can be added to
        // it.
        if (!base || (opaque(*base) && c != '#')) return false;
        if (opaque(*base)) {
          r.scheme = base->scheme();
          r.type = type(*base);
          r.opaque_path = true;
          copy_path_and_query(*base);
          r.has_fragment = true;
          state = State::Fragment;
        } else {
          state = type(*base) == SchemeType::File ? State::File : State::Relative;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        r.scheme = base->scheme();
        r.type = type(*base);
        if (c == '/' || (r.special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // An empty reference or a '#' keeps the base's path and query, '?' replaces the query,
          // and any other byte drops the query and the last path segment. "c" against the path
          // "/a/b" leaves "/a", to which Path adds "/c".
          copy_authority(*base, r);
          copy_path_and_query(*base);
          if (c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            shorten_path(r);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (r.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority(*base, r);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority: {
        // One scan finds the end of the authority, its last "@" (the user info runs up to it)
        // and the first ":" outside brackets after that (where the host ends).
        const bool special = r.special();
        const uint16_t mask =
            kSlash | kQuestion | kHash | (special ? kBackslash : 0) | kAt | kColon | kBracket;
        ptrdiff_t end = p;
        ptrdiff_t at_sign = -1;
        ptrdiff_t colon = -1;
        bool brackets = false;
        while (true) {
          end = static_cast<ptrdiff_t>(scan_to(in, static_cast<size_t>(end), mask));
          const int ch = at(end);
          if (ch == '@') {
            at_sign = end;
            // What came before this '@' was user info, so a colon or bracket found there no longer
            // counts. "u:p@h:8" ends with `colon` at the second ':'.
            colon = -1;
            brackets = false;
          } else if (ch == ':') {
            if (colon < 0 && !brackets) colon = end;
          } else if (ch == '[' || ch == ']') {
            brackets = ch == '[';
          } else {
            break;
          }
          ++end;
        }
        ptrdiff_t host_start = p;
        if (at_sign >= 0) {
          std::string_view userinfo = sub(p, at_sign);
          // Only the first ':' separates the password; later ones, and each '@' before the last,
          // are escaped. "a@b@h" gives the user name "a%40b" and the host "h".
          size_t sep = userinfo.find(':');
          percent_encode_into(r.username, userinfo.substr(0, sep), kUserinfoSet);
          if (sep != std::string_view::npos) {
            percent_encode_into(r.password, userinfo.substr(sep + 1), kUserinfoSet);
          }
          if (at_sign + 1 == end) return false;
          host_start = at_sign + 1;
        }
        std::string_view host = sub(host_start, colon >= 0 ? colon : end);
        if ((colon >= 0 || special) && host.empty()) return false;
        if (!parse_host(host, special, r.host)) return false;
        r.has_host = true;
        if (colon >= 0) {
          state = State::Port;
          p = colon;
        } else {
          state = State::PathStart;
          p = end - 1;
        }
        break;
      }

      case State::Port: {
        ptrdiff_t q = p;
        uint32_t value = 0;
        for (; q < n && is_digit(at(q)); ++q) {
          value = value * 10 + static_cast<uint32_t>(at(q) - '0');
          // Checked after each digit, so `value` cannot overflow however long the number is;
          // leading zeros do no harm.
          if (value > 65535) return false;
        }
        int end = at(q);
        if (!(end == kEof || end == '/' || end == '?' || end == '#' ||
              (r.special() && end == '\\'))) {
          return false;
        }
        // No digits after the ':' leave the port absent, and the scheme's default port is dropped,
        // so 443 on https is stored as -1.
        if (q > p) r.port = static_cast<int>(value) == default_port(r.type) ? -1 : static_cast<int>(value);
        state = State::PathStart;
        p = q - 1;
        break;
      }

      case State::File:
        r.scheme = "file";
        r.type = SchemeType::File;
        // A file URL has a host even when it is empty, which makes build() write "//" before the
        // path.
        r.has_host = true;
        r.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && type(*base) == SchemeType::File) {
          r.host = base->host();
          copy_path_and_query(*base);
          if (c == '?') {
            r.has_query = true;
            r.query.clear();
            state = State::Query;
          } else if (c == '#') {
            r.has_fragment = true;
            state = State::Fragment;
          } else if (c != kEof) {
            r.has_query = false;
            r.query.clear();
            if (!starts_with_drive_letter(sub(p, n))) {
              shorten_path(r);
            } else {
              r.path.clear();
            }
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && type(*base) == SchemeType::File) {
            r.host = base->host();
            std::string_view first = first_segment(base->path());
            // Keeps the base's drive for a reference such as "/x": against "/C:/a" the path starts
            // as "/C:" and becomes "/C:/x".
            if (!starts_with_drive_letter(sub(p, n)) && is_normalized_drive_letter(first)) {
              r.path.push_back('/');
              r.path += first;
            }
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost: {
        const auto q = static_cast<ptrdiff_t>(
            scan_to(in, static_cast<size_t>(p), kSlash | kBackslash | kQuestion | kHash));
        std::string_view host = sub(p, q);
        if (is_windows_drive_letter(host)) {
          // Not a host after all: it becomes the first path segment.
          segment_start = r.path.size();
          r.path.push_back('/');
          r.path += host;
          // Tells Path not to open a new segment: it carries on at `q`, adds nothing more to a
          // segment such as "/C|", and changes it to "/C:".
          segment_open = true;
          state = State::Path;
        } else if (host.empty()) {
          r.host.clear();
          state = State::PathStart;
        } else {
          if (!parse_host(host, true, r.host)) return false;
          if (r.host == "localhost") r.host.clear();
          state = State::PathStart;
        }
        p = q - 1;
        break;
      }

      case State::PathStart:
        if (r.special()) {
          state = State::Path;
          // A special URL enters Path even at the end of the input, so its path is at least "/";
          // other URLs may end with an empty path.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          r.has_query = true;
          state = State::Query;
        } else if (c == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool special = r.special();
        if (!segment_open) {
          segment_start = r.path.size();
          r.path.push_back('/');
        }
        segment_open = false;
        // Takes one segment per pass. '%' is not escaped, so "%2e" is still recognised as a dot
        // afterwards.
        const auto q = static_cast<ptrdiff_t>(percent_encode_run(
            r.path, in, static_cast<size_t>(p), special ? kSpecialPathRun : kPathRun));
        const int end = at(q);
        const bool slash = end == '/' || (special && end == '\\');
        std::string_view segment = std::string_view(r.path).substr(segment_start + 1);
        // ".." removes itself and the segment before it; at the end of the path a '/' is put back.
        // "/a/b/../c" becomes "/a/c", and "/a/b/.." becomes "/a/". When another segment follows,
        // it brings its own '/'.
        if (is_double_dot(segment)) {
          r.path.resize(segment_start);
          shorten_path(r);
          if (!slash) r.path.push_back('/');
        } else if (is_single_dot(segment)) {
          r.path.resize(segment_start);
          if (!slash) r.path.push_back('/');
        } else if (r.type == SchemeType::File && segment_start == 0 &&
                   is_windows_drive_letter(segment)) {
          r.path[2] = ':';
        }
        if (end == '?') {
          r.has_query = true;
          state = State::Query;
        } else if (end == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        }
        // The separator at `q` is consumed by the loop header. After a final '/', p reaches n once
        // more, and the pass at kEof adds the empty last segment, so "/a/" keeps its slash.
        p = q;
        break;
      }

      case State::OpaquePath: {
        const auto q = static_cast<ptrdiff_t>(
            percent_encode_run(r.path, in, static_cast<size_t>(p), kOpaquePathRun));
        if (at(q) == '?') {
          r.has_query = true;
          state = State::Query;
        } else if (at(q) == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        }
        p = q;
        break;
      }

      case State::Query: {
        const auto q = static_cast<ptrdiff_t>(percent_encode_run(
            r.query, in, static_cast<size_t>(p), r.special() ? kSpecialQueryRun : kQueryRun));
        if (at(q) == '#') {
          r.has_fragment = true;
          state = State::Fragment;
        }
        p = q;
        break;
      }

      case State::Fragment:
        percent_encode_run(r.fragment, in, static_cast<size_t>(p), kFragmentRun);
        p = n;
        break;
    }
    if (p >= n) break;
  }
  return true;
}

Url UrlAccess::build(const UrlRecord& r) {
  Url u;
  const bool credentials = !r.username.empty() || !r.password.empty();
  // Without a host, a path beginning "//" would be read back as an authority, so "/." goes in
  // front. "x:/.//b" has the path "//b" and is written as "x:/.//b" again.
  const bool dot_prefix = !r.has_host && !r.opaque_path && r.path.size() > 1 && r.path[0] == '/' &&
                          r.path[1] == '/';
  char port[8];
  size_t port_len = 0;
  if (r.has_host && r.port >= 0) {
    port_len = static_cast<size_t>(std::to_chars(port, port + sizeof port, r.port).ptr - port);
  }
  // The length is worked out first and the string filled in place. This sum must match the put
  // calls below one for one; a byte missing here means a write past the end of href_.
  const size_t size =
      r.scheme.size() + 1 +
      (r.has_host ? 2 + r.host.size() + (port_len ? port_len + 1 : 0) : (dot_prefix ? 2 : 0)) +
      (r.has_host && credentials
           ? r.username.size() + 1 + (r.password.empty() ? 0 : r.password.size() + 1)
           : 0) +
      r.path.size() + (r.has_query ? r.query.size() + 1 : 0) +
      (r.has_fragment ? r.fragment.size() + 1 : 0);
  u.href_.resize(size);
  char* out = u.href_.data();
  uint32_t pos = 0;
  auto put = [&](std::string_view s) {
    std::memcpy(out + pos, s.data(), s.size());
    pos += static_cast<uint32_t>(s.size());
  };
  auto put_char = [&](char c) { out[pos++] = c; };

  put(r.scheme);
  u.scheme_end_ = pos;
  put_char(':');
  u.scheme_type_ = static_cast<uint8_t>(r.type);
  if (r.has_host) {
    u.has_host_ = true;
    put("//");
    u.username_start_ = pos;
    if (credentials) {
      put(r.username);
      u.username_end_ = pos;
      if (!r.password.empty()) put_char(':');
      u.password_start_ = pos;
      put(r.password);
      u.password_end_ = pos;
      put_char('@');
    } else {
      u.username_end_ = u.password_start_ = u.password_end_ = pos;
    }
    u.host_start_ = pos;
    put(r.host);
    u.host_end_ = pos;
    if (port_len) {
      u.has_port_ = true;
      u.port_ = static_cast<uint16_t>(r.port);
      put_char(':');
      put(std::string_view(port, port_len));
    }
  } else {
    u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ = u.host_start_ =
        u.host_end_ = pos;
    if (dot_prefix) put("/.");  // keeps an empty first segment from reading as a host
  }
  u.opaque_path_ = r.opaque_path;
  // Taken after the optional "/.", so the recorded path begins at its own first byte.
  u.path_start_ = pos;
  put(r.path);
  u.path_end_ = pos;
  if (r.has_query) {
    u.has_query_ = true;
    put_char('?');
    put(r.query);
  }
  u.query_end_ = pos;
  if (r.has_fragment) {
    u.has_fragment_ = true;
    put_char('#');
    put(r.fragment);
  }
  return u;
}

// Whether any byte is a tab or newline; sixteen bytes at a time where possible, as they are rare.
bool has_tab_or_newline(std::string_view s) {
  const char* d = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  // The last block is read from n - 16, so at least 16 bytes are needed. For n = 20 the loop
  // checks bytes 0 to 15 and the tail bytes 4 to 19.
  if (n >= 16) {
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    auto any = [&](size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                 _mm_cmpeq_epi8(v, cr));
      return _mm_movemask_epi8(hit) != 0;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (any(i)) return true;
    }
    return i < n && any(n - 16);  // the tail, overlapping the last block
  }
#endif
  return scan_to(s, 0, kTabOrNewline) != n;
}

// Most addresses arrive already in their serialised form (from a browser engine, from href).
// An http, https, ws, wss or ftp address that provably parses to itself is taken as it stands,
// in one pass; anything else answers none here and goes through the full parser.
std::optional<Url> UrlAccess::parse_serialised(std::string_view in) {
  const size_t n = in.size();
  size_t i = 0;
  while (i < n && in[i] >= 'a' && in[i] <= 'z') ++i;
  const SchemeType type = classify_scheme(in.substr(0, i));
  if (type == SchemeType::NotSpecial || type == SchemeType::File) return std::nullopt;
  if (in.substr(i, 3) != "://") return std::nullopt;
  const size_t scheme_end = i;

  // A lower-case ASCII name, no Punycode, not ending in a number.
  const size_t host_start = i + 3;
  i = host_start;
  // Upper case, '%', '@' and '[' are not taken, so a host that needs lowering, decoding, user info
  // or IPv6 handling stops the scan early and fails one of the checks below.
  while (i < n && ((in[i] >= 'a' && in[i] <= 'z') || is_digit(in[i]) || in[i] == '.' ||
                   in[i] == '-' || in[i] == '_')) {
    ++i;
  }
  const size_t host_end = i;
  std::string_view host = in.substr(host_start, host_end - host_start);
  if (host.empty() || host.starts_with("xn--") || host.find(".xn--") != std::string_view::npos ||
      ends_in_number(host)) {
    return std::nullopt;
  }

  // A port as the serialiser writes it: no leading zero, not the default.
  int port = -1;
  if (i < n && in[i] == ':') {
    const size_t digits = ++i;
    uint32_t value = 0;
    while (i < n && is_digit(in[i]) && i - digits < 5) value = value * 10 + static_cast<uint32_t>(in[i++] - '0');
    const size_t len = i - digits;
    if (len == 0 || (len > 1 && in[digits] == '0') || value > 65535 ||
        static_cast<int>(value) == default_port(type)) {
      return std::nullopt;
    }
    port = static_cast<int>(value);
  }

  // The path: nothing to encode, no backslash, no dot segment.
  if (i >= n || in[i] != '/') return std::nullopt;
  const size_t path_start = i;
  size_t segment = i + 1;
  const auto* d = reinterpret_cast<const unsigned char*>(in.data());
  for (++i;; ++i) {
    const uint8_t kind = i < n ? kSpecialPathRun[d[i]] : 1;
    if (kind == 0) continue;
    if (kind == 2 || (i < n && d[i] == '\\')) return std::nullopt;
    std::string_view last = in.substr(segment, i - segment);
    // The longest dot segment, "%2e%2e", has six bytes, which spares longer segments the
    // comparison.
    if (last.size() <= 6 && (is_single_dot(last) || is_double_dot(last))) return std::nullopt;
    if (i == n || d[i] != '/') break;
    segment = i + 1;
  }
  const size_t path_end = i;

  size_t query_end = i;
  if (i < n && d[i] == '?') {
    for (++i; i < n && d[i] != '#'; ++i) {
      // A byte that would be escaped, a space or tab included, sends the text to the full parser,
      // so skipping the trimming step changes nothing.
      if (kEncode[d[i]] & kSpecialQuerySet) return std::nullopt;
    }
    query_end = i;
  }
  const bool has_fragment = i < n;
  if (has_fragment) {
    for (++i; i < n; ++i) {
      if (kEncode[d[i]] & kFragmentSet) return std::nullopt;
    }
  }

  Url u;
  u.href_.assign(in);
  u.scheme_end_ = static_cast<uint32_t>(scheme_end);
  u.scheme_type_ = static_cast<uint8_t>(type);
  u.has_host_ = true;
  u.username_start_ = u.username_end_ = u.password_start_ = u.password_end_ =
      static_cast<uint32_t>(host_start);
  u.host_start_ = static_cast<uint32_t>(host_start);
  u.host_end_ = static_cast<uint32_t>(host_end);
  u.has_port_ = port >= 0;
  u.port_ = static_cast<uint16_t>(port >= 0 ? port : 0);
  u.path_start_ = static_cast<uint32_t>(path_start);
  u.path_end_ = static_cast<uint32_t>(path_end);
  u.has_query_ = query_end > path_end;
  u.query_end_ = static_cast<uint32_t>(query_end);
  u.has_fragment_ = has_fragment;
  return u;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // The offsets are 32-bit, and the shortcut does not check the length itself. A longer input may
  // still shrink below the limit through the trimming below. An accepted text is absolute, so
  // `base` plays no part.
  if (input.size() <= 0xFFFFFF00u) {
    if (std::optional<Url> direct = UrlAccess::parse_serialised(input)) return direct;
  }
  // Leading and trailing C0 controls and spaces go, then every tab and newline.
  size_t b = 0, e = input.size();
  while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
  input = input.substr(b, e - b);
  thread_local std::string cleaned;
  if (has_tab_or_newline(input)) {
    cleaned.clear();
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    input = cleaned;
  }
  if (input.size() > 0xFFFFFF00u) return std::nullopt;  // offsets are 32-bit

  thread_local UrlRecord record;
  record.reset();
  if (!UrlAccess::parse_record(input, base, record)) return std::nullopt;
  // Escaping can triple the length, so the sum is checked again. Stopping at 0xFFFFFF00 leaves
  // room below 2^32 for the port and the delimiters that build() adds.
  if (record.scheme.size() + record.username.size() + record.password.size() +
          record.host.size() + record.path.size() + record.query.size() + record.fragment.size() >
      0xFFFFFF00u) {
    return std::nullopt;
  }
  return UrlAccess::build(record);
}

std::string Url::origin() const {
  switch (static_cast<SchemeType>(scheme_type_)) {
    case SchemeType::Http:
    case SchemeType::Https:
    case SchemeType::Ws:
    case SchemeType::Wss:
    case SchemeType::Ftp:
      return std::string(scheme()) + "://" + std::string(host()) +
             (has_port_ ? ":" + std::to_string(port_) : std::string());
    default:
      break;
  }
  if (scheme() == "blob") {
    // The path of a blob URL is itself a URL and lends its origin, but only when it is http or
    // https. Everything else, file included, gives "null".
    std::optional<Url> inner = parse(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
  }
  return "null";
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // '+' is turned into a space before the escapes are decoded, so "1+2" gives "1 2" while
    // "1%2B2" gives "1+2".
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    std::string decoded;
    decoded.reserve(plus.size());
    percent_decode_into(decoded, plus);
    // Escapes can produce any bytes, so UTF-8 is repaired only after decoding.
    repair_utf8(decoded);
    return decoded;
  };
  size_t start = 0;
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    std::string_view piece =
        input.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // Empty pieces, as in "a=1&&b=2" or after a final '&', are skipped. A piece splits at its
    // first '=', so "a=b=c" has the value "b=c", and one without '=' has an empty value.
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      out.emplace_back(decode(name), decode(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace orvane
