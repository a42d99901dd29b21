# Desktop integration installed beside the executable: a desktop entry that also registers the
# tumblewisp: link scheme, and the application icon.
include(GNUInstallDirs)
# Exec is quoted per the Desktop Entry rules: inside quotes \ " ` $ take a backslash, and the
# string-value escaping doubles every backslash once more; % starts a field code.
set(_tw_exec "${CMAKE_INSTALL_FULL_BINDIR}/tumblewisp")
string(REPLACE "\\" "\\\\\\\\" _tw_exec "${_tw_exec}")
string(REPLACE "\"" "\\\\\"" _tw_exec "${_tw_exec}")
string(REPLACE "`" "\\\\`" _tw_exec "${_tw_exec}")
string(REPLACE "$" "\\\\$" _tw_exec "${_tw_exec}")
string(REPLACE "%" "%%" _tw_exec "${_tw_exec}")
set(TW_DESKTOP_EXEC "\"${_tw_exec}\"")
configure_file(${CMAKE_SOURCE_DIR}/packaging/tumblewisp.desktop.in
  ${CMAKE_BINARY_DIR}/packaging/tumblewisp.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/tumblewisp.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tumblewisp.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
