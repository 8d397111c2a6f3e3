# Build settings of the shell's configuration. The update address and the maker's minisign public
# key (standard base64 of the two-line key file) are given by a release build; without a key the
# program never updates itself.
set(KOVARI_UPDATE_ENDPOINT "" CACHE STRING
    "Release-manifest address of the updater, with {{target}} and {{arch}} placeholders")
set(KOVARI_UPDATE_PUBKEY "" CACHE STRING "Updater public key: base64 of the minisign public key file")
target_compile_definitions(KovariShell PRIVATE KOVARI_UPDATE_ENDPOINT="${KOVARI_UPDATE_ENDPOINT}"
                                               KOVARI_UPDATE_PUBKEY="${KOVARI_UPDATE_PUBKEY}")
target_link_libraries(KovariShell PUBLIC PkgConfig::BROTLI)
# The folder the programs are installed in (the package's /usr/lib/kovari): a program running from
# there is an installed one, any other a build run in place.
include(GNUInstallDirs)
target_compile_definitions(KovariShell PRIVATE KOVARI_PROGRAM_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/kovari")
