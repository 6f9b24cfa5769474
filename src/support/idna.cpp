#include "support/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "support/utf16.h"

// libidn2 does the UTS #46 mapping, normalisation and the per-label checks. Three of its rules are
// stricter than the options the URL Standard asks for, so this file works around them:
//  - it refuses hyphens in the third and fourth or first and last place (CheckHyphens is off here):
//    hyphens are handed to it as "_", which behaves alike in every other rule and in Punycode,
//    and put back afterwards;
//  - it limits domain length (VerifyDnsLength is off): labels are handed over one by one, and
//    plain ASCII labels never reach it;
//  - with its A-label round trip on, it refuses ASCII symbols that STD3 rules would refuse; the
//    round trip is off, and A-labels are checked here instead.

namespace orvane {
namespace {

bool decode_utf8(std::string_view s, std::u32string& out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t lower = 0x80;
    char32_t upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if (c < lower || c > upper) return false;
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// RFC 3492 decoding of the part after "xn--".
bool punycode_decode(std::string_view in, std::u32string& out) {
  constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr uint32_t maxint = 0x7FFFFFFF;
  out.clear();
  size_t b = in.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(in[j]) >= 0x80) return false;
    out.push_back(static_cast<unsigned char>(in[j]));
  }
  auto adapt = [&](uint32_t delta, uint32_t numpoints, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / numpoints;
    uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  uint32_t n = 0x80, i = 0, bias = 72;
  for (size_t pos = b > 0 ? b + 1 : 0; pos < in.size();) {
    uint32_t oldi = i, w = 1;
    for (uint32_t k = base;; k += base) {
      if (pos >= in.size()) return false;
      char c = in[pos++];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0') + 26;
      else if (c >= 'a' && c <= 'z') digit = static_cast<uint32_t>(c - 'a');
      else if (c >= 'A' && c <= 'Z') digit = static_cast<uint32_t>(c - 'A');
      else return false;
      if (digit > (maxint - i) / w) return false;
      i += digit * w;
      uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
      if (digit < t) break;
      if (w > maxint / (base - t)) return false;
      w *= base - t;
    }
    auto count = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - oldi, count, oldi == 0);
    if (i / count > maxint - n) return false;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

bool is_hyphen_like(char32_t cp) { return cp == '-' || cp == 0xFE63 || cp == 0xFF0D; }
bool maps_to_low_line(char32_t cp) {
  return cp == '_' || cp == 0xFE33 || cp == 0xFE34 || (cp >= 0xFE4D && cp <= 0xFE4F) ||
         cp == 0xFF3F;
}

// A label with non-ASCII content, through libidn2.
std::optional<std::string> unicode_label_to_ascii(const std::u32string& label) {
  bool hyphens = std::any_of(label.begin(), label.end(), is_hyphen_like);
  bool substitute = hyphens && std::none_of(label.begin(), label.end(), maps_to_low_line);
  std::string input;
  for (char32_t cp : label) append_utf8(input, substitute && is_hyphen_like(cp) ? U'_' : cp);

  char* raw = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                          reinterpret_cast<uint8_t**>(&raw),
                          IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<char, void (*)(void*)> owned(raw, idn2_free);
  if (rc != IDN2_OK || raw == nullptr) return std::nullopt;
  std::string out(raw);
  if (substitute) std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// An A-label must decode to a non-ASCII label that maps to itself and passes every check, which
// is the case exactly when converting the decoded label gives this A-label back; its decoded form
// may not start with "xn--" again.
bool is_valid_alabel(std::string_view alabel, std::u32string& scratch) {
  if (!punycode_decode(alabel.substr(4), scratch) || scratch.empty() ||
      std::all_of(scratch.begin(), scratch.end(), [](char32_t cp) { return cp < 0x80; })) {
    return false;
  }
  if (scratch.size() >= 4 && scratch[0] == 'x' && scratch[1] == 'n' && scratch[2] == '-' &&
      scratch[3] == '-') {
    return false;
  }
  std::optional<std::string> again = unicode_label_to_ascii(scratch);
  return again && *again == alabel;
}

// Splits at the four characters that UTS #46 maps to a full stop.
template <typename F>
void for_each_label(std::string_view domain, F&& f) {
  size_t start = 0;
  size_t i = 0;
  while (i < domain.size()) {
    size_t sep = 0;
    if (domain[i] == '.') {
      sep = 1;
    } else if (i + 2 < domain.size()) {
      std::string_view three = domain.substr(i, 3);
      if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") sep = 3;
    }
    if (sep) {
      f(domain.substr(start, i - start));
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  f(domain.substr(start));
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    bool has_alabel = false;
    for_each_label(domain, [&](std::string_view label) { has_alabel |= starts_with_xn(label); });
    if (!has_alabel) {
      // All ASCII with no Punycode: UTS #46 only lower-cases.
      if (domain.empty()) return std::nullopt;
      std::string out(domain);
      for (char& c : out) c = ascii_lower(c);
      return out;
    }
  }

  std::u32string scratch;
  if (!decode_utf8(domain, scratch)) return std::nullopt;

  std::string out;
  bool failed = false;
  bool first = true;
  for_each_label(domain, [&](std::string_view label) {
    if (failed) return;
    if (!first) out.push_back('.');
    first = false;
    if (label.empty()) return;
    bool label_ascii = std::all_of(label.begin(), label.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string converted;
    if (label_ascii) {
      converted = label;
      for (char& c : converted) c = ascii_lower(c);
    } else {
      decode_utf8(label, scratch);
      std::optional<std::string> mapped = unicode_label_to_ascii(scratch);
      if (!mapped) {
        failed = true;
        return;
      }
      converted = std::move(*mapped);
    }
    // Whatever reads "xn--" once mapped is an A-label, however the input spelt it (ignored
    // characters inside, fullwidth letters), and must pass the same checks as one typed so.
    for_each_label(converted, [&](std::string_view part) {
      if (!failed && starts_with_xn(part) && !is_valid_alabel(part, scratch)) failed = true;
    });
    out += converted;
  });
  if (failed || out.empty()) return std::nullopt;
  return out;
}

}  // namespace orvane
