# Writes the desktop entry for the executable TW_EXE from TW_ENTRY_IN to TW_ENTRY_OUT.
# Exec is quoted per the Desktop Entry rules: inside quotes \ " ` $ take a backslash, and the
# string-value escaping doubles every backslash once more; % starts a field code.
set(_exec "${TW_EXE}")
string(REPLACE "\\" "\\\\\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\\\"" _exec "${_exec}")
string(REPLACE "`" "\\\\`" _exec "${_exec}")
string(REPLACE "$" "\\\\$" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
set(TW_DESKTOP_EXEC "\"${_exec}\"")
configure_file("${TW_ENTRY_IN}" "${TW_ENTRY_OUT}" @ONLY)
message(STATUS "Installing: ${TW_ENTRY_OUT}")
