#pragma once
// The registry start-at-login manager over any two hive roots, so tests can point it at keys of
// their own instead of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
#include <windows.h>

#include <memory>

#include "platform/startup.h"

namespace orvane::platform {

inline constexpr const wchar_t* run_key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* startup_approved_key =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The roots stay owned by the caller and must outlive the manager.
std::unique_ptr<Startup> make_registry_startup(HKEY machine, HKEY user);

}  // namespace orvane::platform
