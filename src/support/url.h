#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// A URL as the WHATWG URL Standard parses and serialises it. The record is kept as its
// serialisation plus offsets into it, so reading a component never allocates.
class Url {
 public:
  // parse `input` (optionally against `base`); std::nullopt on failure
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }                  // serialised form
  std::string_view scheme() const { return part(0, scheme_end_); }  // without ':', lower case
  std::string_view username() const { return part(username_start_, username_end_); }
  std::string_view password() const { return part(password_start_, password_end_); }  // empty when absent
  bool has_password() const { return password_end_ > password_start_; }
  bool has_host() const { return has_host_; }  // host is non-null
  // serialised host (IPv6 in brackets), empty when none
  std::string_view host() const { return part(host_start_, host_end_); }
  // none when absent or default
  std::optional<uint16_t> port() const {
    return has_port_ ? std::optional<uint16_t>(port_) : std::nullopt;
  }
  std::string_view path() const { return part(path_start_, path_end_); }  // opaque or "/"-joined
  std::optional<std::string_view> query() const {  // without '?'
    if (!has_query_) return std::nullopt;
    return part(path_end_ + 1, query_end_);
  }
  std::optional<std::string_view> fragment() const {  // without '#'
    if (!has_fragment_) return std::nullopt;
    return part(query_end_ + 1, static_cast<uint32_t>(href_.size()));
  }
  // ASCII serialisation of the origin, "null" when opaque
  std::string origin() const;

 private:
  friend struct UrlAccess;
  Url() = default;
  std::string_view part(uint32_t begin, uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }

  std::string href_;
  uint32_t scheme_end_ = 0;
  uint32_t username_start_ = 0, username_end_ = 0;
  uint32_t password_start_ = 0, password_end_ = 0;
  uint32_t host_start_ = 0, host_end_ = 0;
  uint32_t path_start_ = 0, path_end_ = 0;
  uint32_t query_end_ = 0;  // where the fragment's '#' is, or the end
  uint16_t port_ = 0;
  uint8_t scheme_type_ = 0;
  bool has_port_ = false;
  bool has_host_ = false;
  bool opaque_path_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// application/x-www-form-urlencoded parser
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace orvane
