# Desktop integration installed beside the executable: a desktop entry that also registers the
# tumblewisp: link scheme, the application icon (SVG and PNG renderings in the usual sizes),
# AppStream metadata, the manual page and the package documents. The entry is written at
# install time so that its Exec names the prefix actually installed to (cmake --install
# --prefix ...).
include(GNUInstallDirs)
install(CODE "
  set(TW_EXE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tumblewisp\")
  set(TW_ENTRY_IN \"${CMAKE_SOURCE_DIR}/packaging/tumblewisp.desktop.in\")
  set(TW_ENTRY_OUT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tumblewisp.desktop\")
  include(\"${CMAKE_SOURCE_DIR}/packaging/desktop_entry.cmake\")
")

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
find_program(TW_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TW_GZIP gzip REQUIRED)

install(FILES ${_pkg}/tumblewisp.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(_generated)
foreach(size 16 22 24 32 48 64 128 256)
  set(_png ${_out}/icons/${size}x${size}/tumblewisp.png)
  add_custom_command(
    OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}/icons/${size}x${size}
    COMMAND ${TW_RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${_pkg}/tumblewisp.svg
    DEPENDS ${_pkg}/tumblewisp.svg
    COMMENT "Rendering the ${size} px icon")
  list(APPEND _generated ${_png})
  install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants these compressed, without a time stamp in the archive.
foreach(pair "tumblewisp.1|tumblewisp.1.gz" "changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 _src)
  list(GET pair 1 _gz)
  add_custom_command(
    OUTPUT ${_out}/${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_out}
    COMMAND ${TW_GZIP} -9nc ${_pkg}/${_src} > ${_out}/${_gz}
    DEPENDS ${_pkg}/${_src}
    COMMENT "Compressing ${_src}")
  list(APPEND _generated ${_out}/${_gz})
endforeach()
add_custom_target(tw_packaging_files ALL DEPENDS ${_generated})

install(FILES ${_out}/tumblewisp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/app.tumblewisp.Tumblewisp.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_out}/changelog.gz ${_pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
