# The Debian package, made by CPack from the install rules (scripts/package):
# orvane-config-decrypter_VERSION_ARCH.deb with both programs, the desktop
# entry, the icons, the AppStream file and the third-party licences below
# /usr. Its dependencies are what dpkg-shlibdeps finds the programs linked
# against. Only Linux builds describe a package.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(ORVANE_PACKAGE_MAINTAINER "Orvane Config Decrypter maintainers <config-decrypter@orvane.invalid>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-config-decrypter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns encrypted configuration and log bundles into readable files")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane Config Decrypter decrypts the configuration backups and log bundles that the\n"
    "maker's appliances and software write: in a window (orvane-config-decrypter), which\n"
    "asks platform, hardware line and software version and writes the decrypted file\n"
    "beside the encrypted one, or from a terminal and scripts (orvane-decrypt).\n"
    "Default passwords are read from\n"
    "/etc/xdg/orvane-config-decrypter/settings.json or the user's\n"
    "~/.config/orvane-config-decrypter/settings.json.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
