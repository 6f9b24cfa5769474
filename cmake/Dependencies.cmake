# One interface target carries every library the system code links.
add_library(orvane_deps INTERFACE)
find_package(Threads REQUIRED)
target_link_libraries(orvane_deps INTERFACE Threads::Threads)

if(WIN32)
  # Cross-built by scripts/setup-windows-deps.sh from Debian's sources.
  set(ORVANE_MINGW_PREFIX "/opt/orvane-mingw" CACHE PATH "Prefix of the cross-built libraries")
  if(NOT EXISTS ${ORVANE_MINGW_PREFIX}/lib/libbrotlidec.a OR NOT EXISTS ${ORVANE_MINGW_PREFIX}/lib/libunistring.a
     OR NOT EXISTS ${ORVANE_MINGW_PREFIX}/lib/libsodium.a)
    message(FATAL_ERROR "Cross-built libraries missing under ${ORVANE_MINGW_PREFIX}: run scripts/setup-windows-deps.sh")
  endif()
  target_include_directories(orvane_deps INTERFACE ${ORVANE_MINGW_PREFIX}/include)
  target_compile_definitions(orvane_deps INTERFACE IDN2_STATIC SODIUM_STATIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  target_link_libraries(orvane_deps INTERFACE
    ${ORVANE_MINGW_PREFIX}/lib/libbrotlidec.a ${ORVANE_MINGW_PREFIX}/lib/libbrotlicommon.a
    ${ORVANE_MINGW_PREFIX}/lib/libidn2.a ${ORVANE_MINGW_PREFIX}/lib/libunistring.a ${ORVANE_MINGW_PREFIX}/lib/libsodium.a
    winhttp crypt32 bcrypt ole32 oleaut32 uuid shell32 user32 gdi32 advapi32 runtimeobject kernel32 ws2_32 -static)
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  pkg_check_modules(CORELIBS REQUIRED IMPORTED_TARGET libbrotlidec libidn2 x11 xtst libnotify gdk-pixbuf-2.0 libpulse gio-2.0)
  pkg_check_modules(GTKSHELL REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 dbusmenu-glib-0.4)
  pkg_check_modules(UPDATELIBS REQUIRED IMPORTED_TARGET libsodium libcurl)
  target_link_libraries(orvane_deps INTERFACE PkgConfig::UPDATELIBS)
  target_link_libraries(orvane_deps INTERFACE nlohmann_json::nlohmann_json PkgConfig::CORELIBS)
endif()
