# Builds the page (npm ci when needed, then the page's own build) into OUT_DIR. When that fails and
# REQUIRE is off, a placeholder page is used so the rest of the tree still builds; a release build
# sets KOVARI_REQUIRE_PAGE so a failure stops it.
#   cmake -DUI_DIR=… -DOUT_DIR=… -DFALLBACK_DIR=… -DREQUIRE=ON|OFF -DNPM=… -P BuildPage.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
set(built OFF)
if(NPM AND EXISTS "${UI_DIR}/package.json")
    set(ok 0)
    if(NOT EXISTS "${UI_DIR}/node_modules")
        execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                        RESULT_VARIABLE ok)
    endif()
    if(ok EQUAL 0)
        execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT_DIR}" --emptyOutDir
                        WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE ok)
    endif()
    if(ok EQUAL 0 AND EXISTS "${OUT_DIR}/index.html")
        set(built ON)
    endif()
endif()
if(NOT built)
    if(REQUIRE)
        message(FATAL_ERROR "the page could not be built in ${UI_DIR}")
    endif()
    message(WARNING "the page could not be built; kovari-desktop embeds a placeholder page")
    file(COPY "${FALLBACK_DIR}/" DESTINATION "${OUT_DIR}")
endif()
