# Where `cmake --install` puts things, under any prefix (GNUInstallDirs): the programs in bin, the
# files they ship with (the CA bundle, the icons) in share/orvane. The programs find those files
# relative to their own folder (agent/util/shipped_files), so the same layout works installed in
# /usr, in /opt/orvane or unpacked into any folder.
include(GNUInstallDirs)
set(ORVANE_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/orvane)
# The data folder as the programs see it from their own folder ("../share/orvane").
file(RELATIVE_PATH ORVANE_DATA_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/orvane)

# The desktop program's one name towards the desktop environment: the X11 window class, the
# Wayland app id, the .desktop entry and the icon in the hicolor theme all use it, so a menu
# start and the running window are the same application in the launcher and the task bar.
set(ORVANE_DESKTOP_APP_ID orvane-desktop)
# macOS knows the application by its bundle id (the hand-off to a running copy asks for it).
set(ORVANE_MACOS_BUNDLE_ID com.orvane.desktop)

# The Windows icon and version resources (packaging/windows) are compiled as .rc sources; the
# language is enabled here, at the top, above every program that uses it.
if(WIN32)
  enable_language(RC)
endif()
