# The Debian package, made by CPack from the install rules (`cpack -G DEB` in the build folder):
# both programs in /usr/lib/quillbrook, a link in /usr/bin, the desktop entry and the icon.
set(CPACK_PACKAGE_NAME "quillbrook")
set(CPACK_PACKAGE_VENDOR "Corvantis")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}.${QUILLBROOK_BUILD_NUMBER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read-only access to MoneyMoney's data for AI agents over MCP")
# The extended description; CPack puts the summary above it and indents it as Debian's control
# file wants, with "." for the empty line between paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quillbrook gives AI agents read-only access to the data of MoneyMoney, the
personal finance app: accounts, transactions, categories, securities, payment
orders and bank statements, through twelve tools of the Model Context Protocol
(MCP). MCP client apps start its server, quillbrook-mcp, which reads private
snapshots of MoneyMoney's encrypted database with the password from the
user's keyring and never writes to MoneyMoney's data.

The setup app checks access to the data, chooses the accounts that agents
see and sets up MCP client apps; it is also the background agent that serves
the clients' sessions, started on demand by a systemd user socket.")
set(CPACK_PACKAGE_CONTACT "Quillbrook maintainers <maintainers@corvantis.io>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# A secret service lets quillbrook find MoneyMoney's password, and every keyring text tells the user
# to store it with secret-tool; systemd starts the agent on demand; Qt needs its Wayland plugin to
# open the window in a Wayland session without X; poppler-data gives the PDF reader the tables of
# Chinese, Japanese and Korean fonts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, libsecret-tools, systemd, qt6-wayland, poppler-data")

# What Debian's policy asks of a package beside its programs: the copyright file, a changelog and
# compressed manual pages (gzip -n: the same bytes at every build). A plain install gets them too.
set(package_files "${CMAKE_BINARY_DIR}/package")
file(MAKE_DIRECTORY "${package_files}")
string(TIMESTAMP QUILLBROOK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${PROJECT_SOURCE_DIR}/cmake/package/changelog.in" "${package_files}/changelog" @ONLY)
set(compressed "${package_files}/changelog.gz")
foreach(page quillbrook quillbrook-mcp)
  list(APPEND compressed "${package_files}/${page}.1.gz")
  add_custom_command(OUTPUT "${package_files}/${page}.1.gz"
                     COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/docs/man/${page}.1' > '${package_files}/${page}.1.gz'"
                     DEPENDS "${PROJECT_SOURCE_DIR}/docs/man/${page}.1" VERBATIM)
endforeach()
add_custom_command(OUTPUT "${package_files}/changelog.gz"
                   COMMAND sh -c "gzip -9n -c '${package_files}/changelog' > '${package_files}/changelog.gz'"
                   DEPENDS "${package_files}/changelog" VERBATIM)
add_custom_target(quillbrook_package_files ALL DEPENDS ${compressed})
install(FILES "${package_files}/quillbrook.1.gz" "${package_files}/quillbrook-mcp.1.gz" DESTINATION share/man/man1)
install(FILES "${PROJECT_SOURCE_DIR}/cmake/package/copyright" "${package_files}/changelog.gz"
        DESTINATION share/doc/quillbrook)
include(CPack)
