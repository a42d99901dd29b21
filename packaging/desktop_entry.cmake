# Writes the desktop entry for the executable TW_EXE from TW_ENTRY_IN to TW_ENTRY_OUT.
# Exec follows the Desktop Entry rules: the path is quoted only when it holds a reserved
# character (some launchers take the first word of Exec with its quotes); inside quotes
# \ " ` $ take a backslash, the string-value escaping doubles every backslash once more, and
# % starts a field code.
set(_exec "${TW_EXE}")
string(REPLACE "%" "%%" _exec "${_exec}")
if(_exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\\\\\" _exec "${_exec}")
  string(REPLACE "\"" "\\\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\\\`" _exec "${_exec}")
  string(REPLACE "$" "\\\\$" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
set(TW_DESKTOP_EXEC "${_exec}")
# Not the source file's mode: a checkout made with umask 002 would install it group-writable.
configure_file("${TW_ENTRY_IN}" "${TW_ENTRY_OUT}" @ONLY NO_SOURCE_PERMISSIONS)
message(STATUS "Installing: ${TW_ENTRY_OUT}")
