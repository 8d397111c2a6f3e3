# Model provisioning build pieces: the compiled-in catalog and the libraries the downloads and probe use.
# A release build points KOVARI_MODEL_CATALOG at the catalog with the real sizes, digests and host, and
# sets KOVARI_RELEASE_CATALOG so placeholders stop the build.
set(KOVARI_MODEL_CATALOG "${CMAKE_CURRENT_LIST_DIR}/models.json" CACHE FILEPATH
    "Model catalog JSON compiled into kovari-desktop")
option(KOVARI_RELEASE_CATALOG "Refuse a model catalog that still holds placeholder values" OFF)

file(READ "${KOVARI_MODEL_CATALOG}" kovari_catalog_text)
if(KOVARI_RELEASE_CATALOG AND kovari_catalog_text MATCHES "PLACEHOLDER")
    message(FATAL_ERROR "${KOVARI_MODEL_CATALOG} still holds PLACEHOLDER values")
endif()
file(READ "${KOVARI_MODEL_CATALOG}" kovari_catalog_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," kovari_catalog_bytes "${kovari_catalog_hex}")
set(kovari_catalog_cpp "${CMAKE_CURRENT_BINARY_DIR}/EmbeddedCatalog.cpp")
file(CONFIGURE OUTPUT "${kovari_catalog_cpp}" CONTENT
"// Generated from the model catalog at configure time; do not edit.
#include \"models/Catalog.hpp\"
namespace kovari::shell {
namespace {
const char kCatalog[] = {${kovari_catalog_bytes} '\\0'};
}
std::string_view embedded_catalog_text() { return {kCatalog, sizeof kCatalog - 1}; }
}  // namespace kovari::shell
" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KOVARI_MODEL_CATALOG}")
target_sources(KovariShell PRIVATE "${kovari_catalog_cpp}")
target_link_libraries(KovariShell PUBLIC OpenSSL::SSL ${CMAKE_DL_LIBS})

# kovari-download-bench: a whole download run of 2 GB from the local HTTPS test server, against the
# curl program fetching the same bytes.
if(KOVARI_BUILD_BENCHMARKS)
    add_executable(kovari-download-bench ${CMAKE_CURRENT_LIST_DIR}/bench/DownloadBenchmark.cpp)
    target_link_libraries(kovari-download-bench PRIVATE KovariShell KovariTestServer
                                                        benchmark::benchmark_main)
endif()
