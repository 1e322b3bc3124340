# What `cmake --install` puts on a system, and the Debian package CPack builds from it:
# the program and its tools, the application menu entry and the icon, nothing else.
include(GNUInstallDirs)

install(TARGETS drelvan drelvan-msg drelvan-sign RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/drelvan.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Scalable only: menus and notification servers render SVG, and the tray icon's pictures come
# from the program itself, not from the theme.
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/drelvan.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME drelvan)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_CONTACT Orvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "POP3 mail watcher for the notification area")
set(CPACK_PACKAGE_DESCRIPTION [[
Drelvan checks POP3 mailboxes on a timer from the notification area, tells
about new mail with an animated icon, a notification and a short melody,
lists the headers of the waiting messages, deletes marked messages on the
server without downloading them, and shows one message decoded with its
attachments. The user interface is Czech.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# dpkg-shlibdeps names the libraries the programs link (libsecret-1-0 for the keyring among
# them: the program links it, nothing loads it late). The platform plugins (xcb, offscreen),
# the SVG icon engine and the TLS backend come in those same Qt packages, and libqt6core6
# brings shared-mime-info for the media types.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own texts in Czech (file dialogs, buttons), and xdg-open for mailto links.
# A keyring to keep passwords in comes with the desktop; without one they stay in the file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
