#pragma once
// The system's text for a Win32 error code or an HRESULT.
#include <cstdint>
#include <string>

namespace orvane::platform {

// FormatMessageW's description, its trailing line break removed; "" when the system has none.
// With `module`, that module's message table is searched before the system's.
std::string system_message(uint32_t code, void* module = nullptr);

}  // namespace orvane::platform
