# The Debian package, made by CPack from the install rules (`cpack -G DEB` in the build folder):
# both programs in /usr/lib/quillbrook, a link in /usr/bin, the desktop entry and the icon.
set(CPACK_PACKAGE_NAME "quillbrook")
set(CPACK_PACKAGE_VENDOR "Corvantis")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}.${QUILLBROOK_BUILD_NUMBER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Read-only access to MoneyMoney's data for AI agents over MCP")
set(CPACK_PACKAGE_CONTACT "Quillbrook maintainers <maintainers@corvantis.io>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# A secret service lets quillbrook find MoneyMoney's password; systemd starts the agent on demand.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, systemd")
include(CPack)
