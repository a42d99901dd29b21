# Debian package of the installed program: `cpack -G DEB` in the build folder (scripts/package
# builds one the way it is shipped). Its dependencies are the libraries the executable links,
# a font with the Chinese glyphs of the whole interface (without one every label is boxes),
# the colour emoji font the tray menu's pack labels are drawn with, the certificate
# authorities the skin service's HTTPS is checked against (libcurl only recommends them) and
# the SVG image loader: GTK draws the ticks of the menu's check items from its theme's SVG
# icons, and without the loader warns on every menu and draws none.
# Recommended: a compositing manager (nothing is drawn without one), the desktop database
# tools, whose trigger registers the link scheme where xdg-open looks for it outside the big
# desktops, and xdg-open itself, through which browsers and other programs open tumblewisp://
# links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tumblewisp)
set(CPACK_PACKAGE_VENDOR Tumblewisp)
set(CPACK_PACKAGE_CONTACT "Tumblewisp <support@tumblewisp.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decorates the mouse pointer for presentations and for fun")
set(CPACK_PACKAGE_DESCRIPTION [[
Tumblewisp draws a decorated cursor over the real mouse pointer on every
monitor, in transparent windows that let every click through, with click
effects, orbiting companions, a trail, a spotlight that darkens the screen
around the pointer and a highlight band over selected text. It comes with
six cursor packs and takes user skins from the skin service.

It lives in the notification area; global shortcuts switch the effects, and
Ctrl+Alt+R always brings the real cursor back. It needs an X11 session with
a compositing manager. Its interface is in Chinese.]])
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tumblewisp.app)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk, fonts-noto-color-emoji, ca-certificates, librsvg2-common")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "picom | xcompmgr, desktop-file-utils, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
