# Desktop integration installed beside the executable: a desktop entry that also registers the
# tumblewisp: link scheme, and the application icon. The entry is written at install time so
# that its Exec names the prefix actually installed to (cmake --install --prefix ...).
include(GNUInstallDirs)
install(CODE "
  set(TW_EXE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tumblewisp\")
  set(TW_ENTRY_IN \"${CMAKE_SOURCE_DIR}/packaging/tumblewisp.desktop.in\")
  set(TW_ENTRY_OUT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tumblewisp.desktop\")
  include(\"${CMAKE_SOURCE_DIR}/packaging/desktop_entry.cmake\")
")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tumblewisp.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
