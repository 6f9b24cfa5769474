# The compiled-in application configuration: build settings, validated here, and the data of
# config/ turned into sources.
set(ORVANE_WEB_ORIGIN "https://voice.orvane.example" CACHE STRING "HTTPS origin of the web application")
set(ORVANE_UPDATE_ORIGIN "https://updates.orvane.example" CACHE STRING "HTTPS origin of the update server")
# Generated once for this repository; its secret key was never stored, so nothing verifies against it
# until a product build sets its own key.
set(ORVANE_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0RFMUI4QjkwQzk5QUM5NQpSV1NWckprTXViamh6UmxmM0YzOWo4VEZtRzdyOGhXTFBHK0ZaNWtoZ2JlYnBsSm5KY2FyTHBDRgo="
  CACHE STRING "base64 text of the minisign public key file that signs releases")
set(ORVANE_TEST_CERT "" CACHE FILEPATH "PEM certificate trusted in addition to the system store (tests only)")

foreach(var ORVANE_WEB_ORIGIN ORVANE_UPDATE_ORIGIN)
  # scheme, host (name, IPv4 or bracketed IPv6) and an optional port; nothing after it
  if(NOT ${var} MATCHES "^https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
    message(FATAL_ERROR "${var} must be an HTTPS origin such as https://voice.example.com (no path, no trailing slash), got '${${var}}'")
  endif()
endforeach()
string(LENGTH "${ORVANE_UPDATE_PUBKEY}" pubkey_length)
if(NOT pubkey_length EQUAL 152 OR NOT ORVANE_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ORVANE_UPDATE_PUBKEY must be the 152-character base64 text of a minisign public key file, got ${pubkey_length} characters")
endif()
if(ORVANE_TEST_CERT AND NOT EXISTS "${ORVANE_TEST_CERT}")
  message(FATAL_ERROR "ORVANE_TEST_CERT names a file that does not exist: ${ORVANE_TEST_CERT}")
endif()

set(ORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${ORVANE_GENERATED_DIR})

# The configuration documents are embedded as text; build_context parses and validates them.
file(READ ${CMAKE_SOURCE_DIR}/config/app.json ORVANE_APP_JSON)
file(READ ${CMAKE_SOURCE_DIR}/config/capabilities/game-activity.json ORVANE_CAPABILITY_JSON)
file(READ ${CMAKE_SOURCE_DIR}/config/permissions.json ORVANE_PERMISSIONS_JSON)
string(CONFIGURE "${ORVANE_APP_JSON}" ORVANE_APP_JSON @ONLY)
string(CONFIGURE "${ORVANE_CAPABILITY_JSON}" ORVANE_CAPABILITY_JSON @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/config_data.cpp.in ${ORVANE_GENERATED_DIR}/config_data.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/config/app.json ${CMAKE_SOURCE_DIR}/config/capabilities/game-activity.json
  ${CMAKE_SOURCE_DIR}/config/permissions.json)

# The overlay page is stored Brotli-compressed and decompressed per lookup. The GTK shell's bridge
# scripts go in as they are, to be injected into pages.
find_program(BROTLI_TOOL brotli REQUIRED)
if(NOT WIN32)
  set(ORVANE_EMBEDDED_SCRIPTS ${CMAKE_SOURCE_DIR}/src/shell/gtk/bridge_page.js ${CMAKE_SOURCE_DIR}/src/shell/gtk/bridge_world.js)
endif()
string(REPLACE ";" "|" embedded_scripts "${ORVANE_EMBEDDED_SCRIPTS}")
add_custom_command(
  OUTPUT ${ORVANE_GENERATED_DIR}/assets_data.cpp
  COMMAND ${BROTLI_TOOL} -q 11 -f -c ${CMAKE_SOURCE_DIR}/pages/overlay.html > ${ORVANE_GENERATED_DIR}/overlay.html.br
  COMMAND ${CMAKE_COMMAND} -DINPUT=${ORVANE_GENERATED_DIR}/overlay.html.br -DPNG=${CMAKE_SOURCE_DIR}/icons/icon.png
          -DSCRIPTS=${embedded_scripts} -DOUTPUT=${ORVANE_GENERATED_DIR}/assets_data.cpp
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/pages/overlay.html ${CMAKE_SOURCE_DIR}/icons/icon.png ${ORVANE_EMBEDDED_SCRIPTS}
          ${CMAKE_SOURCE_DIR}/cmake/EmbedAssets.cmake
  VERBATIM)

set(ORVANE_GENERATED_SOURCES ${ORVANE_GENERATED_DIR}/config_data.cpp ${ORVANE_GENERATED_DIR}/assets_data.cpp)

if(WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/config/windows/orvane.rc.in ${ORVANE_GENERATED_DIR}/orvane.rc @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/config/windows/orvane.manifest ${ORVANE_GENERATED_DIR}/orvane.manifest COPYONLY)
  set(ORVANE_WIN_RC ${ORVANE_GENERATED_DIR}/orvane.rc)
endif()
