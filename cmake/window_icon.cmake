# The default window icon: the application icon rendered to 32 x 32 RGBA at build time.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(tw_window_icon ${CMAKE_SOURCE_DIR}/cmake/window_icon.cpp)
target_link_libraries(tw_window_icon PRIVATE PkgConfig::GDK_PIXBUF)
set(TW_WINDOW_ICON_CPP ${CMAKE_BINARY_DIR}/generated/window_icon.cpp)
add_custom_command(
  OUTPUT ${TW_WINDOW_ICON_CPP}
  COMMAND tw_window_icon ${CMAKE_SOURCE_DIR}/packaging/tumblewisp.svg ${TW_WINDOW_ICON_CPP}
  DEPENDS tw_window_icon ${CMAKE_SOURCE_DIR}/packaging/tumblewisp.svg
  COMMENT "Rendering the default window icon")
