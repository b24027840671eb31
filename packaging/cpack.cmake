# The Debian package (scripts/package: a Release build, then `cpack -G DEB`). Its version is the
# project's version; its dependencies are read from the shared libraries the programs link
# (dpkg-shlibdeps), so they follow the build machine's libraries instead of a list kept by hand.
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop agent against payment and account-change mail fraud")
# Debian shows the description in 80 columns: lines stay shorter.
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane watches a company mailbox (IMAP, Microsoft Graph or a folder of\n\
messages) and has each new message checked by the Orvane seal service. It\n\
warns about broken seals, replays, senders that must seal and unsealed\n\
payment or account-change requests. Its auto-seal helper, a local SMTP\n\
server on 127.0.0.1:2525, seals every outgoing message before it goes to\n\
the real mail server, or refuses it and says so.\n\
\n\
The package holds the desktop program (orvane-desktop), the same engine\n\
without a window (orvane-agent), the menu entry and the CA bundle the\n\
programs trust.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVANE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Data the agent reads rather than links: OCR's language data for the words in attached
# pictures (without one, pictures in that language go unread).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "tesseract-ocr-eng, tesseract-ocr-deu, tesseract-ocr-fra, tesseract-ocr-spa, \
tesseract-ocr-nld, tesseract-ocr-ita, tesseract-ocr-por, tesseract-ocr-pol, tesseract-ocr-jpn")
# Programs the agent starts rather than links: the desktop notifications (notify-send), opening
# files and links (xdg-open), and the window on a Wayland session.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnotify-bin, xdg-utils, qt6-wayland")
# orvane_<version>_<arch>.deb, as Debian names its own packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Files and folders owned by root, programs 0755 and everything else 0644, whatever the umask
# of the build machine.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
include(CPack)
