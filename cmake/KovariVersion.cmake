# The version is written once, in project(VERSION). The page's package.json and the Debian
# changelog cannot read CMake, so the configure step refuses to go on when they say otherwise.
file(READ ${PROJECT_SOURCE_DIR}/ui/package.json kovari_page_package)
string(JSON kovari_page_version GET "${kovari_page_package}" version)
if(NOT kovari_page_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "ui/package.json says version ${kovari_page_version}, "
                        "CMakeLists.txt says ${PROJECT_VERSION}: make them equal")
endif()
file(STRINGS ${PROJECT_SOURCE_DIR}/src/app/packaging/changelog kovari_changelog_head LIMIT_COUNT 1)
if(NOT kovari_changelog_head MATCHES "^kovari-desktop \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "src/app/packaging/changelog does not start with release ${PROJECT_VERSION}")
endif()
