# Debian package of the installed program: `cpack -G DEB` in the build folder. Its dependencies
# are the libraries the executable links, plus the colour emoji font the tray menu's pack labels
# are drawn with (without it they show as boxes).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tumblewisp)
set(CPACK_PACKAGE_VENDOR Tumblewisp)
set(CPACK_PACKAGE_CONTACT "Tumblewisp <support@tumblewisp.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Decorates the mouse pointer for presentations and for fun")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-color-emoji")
include(CPack)
