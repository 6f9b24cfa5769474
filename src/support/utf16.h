#pragma once
#include <string>
#include <string_view>

namespace orvane {

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

#ifdef _WIN32
// The same for the Windows API's wide strings, whose units are UTF-16.
inline std::wstring wide(std::string_view text) {
  std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}
inline std::string narrow(std::wstring_view text) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace orvane
