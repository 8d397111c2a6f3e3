# Build settings of the shell's configuration. The update address and the maker's minisign public
# key (standard base64 of the two-line key file) are given by a release build; without a key the
# program never updates itself.
set(KOVARI_UPDATE_ENDPOINT "" CACHE STRING
    "Release-manifest address of the updater, with {{target}} and {{arch}} placeholders")
set(KOVARI_UPDATE_PUBKEY "" CACHE STRING "Updater public key: base64 of the minisign public key file")
target_compile_definitions(KovariShell PRIVATE KOVARI_UPDATE_ENDPOINT="${KOVARI_UPDATE_ENDPOINT}"
                                               KOVARI_UPDATE_PUBKEY="${KOVARI_UPDATE_PUBKEY}")
target_link_libraries(KovariShell PUBLIC PkgConfig::BROTLI)
# The folder the programs are installed in, below the prefix (lib/kovari, as src/app installs
# them): a program running from <prefix>/lib/kovari is an installed one, any other a build run in
# place. Relative, because the prefix is chosen at install time: the package installs to /usr
# (CPACK_PACKAGING_INSTALL_PREFIX) whatever prefix the build was configured with.
include(GNUInstallDirs)
target_compile_definitions(KovariShell PRIVATE KOVARI_PROGRAM_FOLDER="${CMAKE_INSTALL_LIBDIR}/kovari")
