/*
 * Turns a Windows error code into UTF-8 text: FormatMessageW allocates a UTF-16 buffer, which is
 * trimmed, converted and then freed here.
 */
#include "platform/win_error.h"

#include <windows.h>

#include "support/utf16.h"

namespace orvane::platform {

std::string system_message(uint32_t code, void* module) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer of its own in `text`, hence the cast;
  // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are passed.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                                module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length != 0 && text) {
    std::u16string_view view(reinterpret_cast<const char16_t*>(text), length);
    // The system ends its texts with a line break; the period before it stays.
    while (!view.empty() && (view.back() == u'\r' || view.back() == u'\n')) view.remove_suffix(1);
    message = utf16_to_utf8(view);
  }
  if (text) LocalFree(text);
  return message;
}

}  // namespace orvane::platform
