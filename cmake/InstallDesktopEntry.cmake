# Run at install time: the desktop entry names the installed program by its absolute path, quoted
# as an Exec argument and escaped as a desktop-entry string.
set(exec "${ORVANE_PROGRAM}")
foreach(special "\\" "\"" "`" "$")
  string(REPLACE "${special}" "\\${special}" exec "${exec}")
endforeach()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
set(ORVANE_DESKTOP_EXEC "\"${exec}\"")
file(READ "${ORVANE_DESKTOP_TEMPLATE}" template)
string(CONFIGURE "${template}" entry @ONLY)
file(WRITE "${ORVANE_DESKTOP_FILE}" "${entry}")
file(INSTALL DESTINATION "${ORVANE_DESTINATION}" TYPE FILE FILES "${ORVANE_DESKTOP_FILE}")
