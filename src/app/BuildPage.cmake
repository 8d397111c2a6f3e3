# Builds the page (npm ci when ui/node_modules is missing or older than the lock file, then the
# page's own build) into OUT_DIR. A failure stops the build, unless PLACEHOLDER is on (a developer
# switch): then a placeholder page is embedded so the rest of the tree still builds.
#   cmake -DUI_DIR=… -DOUT_DIR=… -DFALLBACK_DIR=… -DPLACEHOLDER=ON|OFF -DNPM=… -P BuildPage.cmake
file(REMOVE_RECURSE "${OUT_DIR}")
set(built OFF)
if(NPM AND EXISTS "${UI_DIR}/package.json")
    set(ok 0)
    set(installed "${UI_DIR}/node_modules/.package-lock.json")
    if(NOT EXISTS "${installed}" OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${installed}")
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
    if(NOT PLACEHOLDER)
        message(FATAL_ERROR "the page could not be built in ${UI_DIR} (see npm's output above); "
                            "-DKOVARI_PLACEHOLDER_PAGE=ON embeds a placeholder page instead")
    endif()
    message(WARNING "the page could not be built; kovari-desktop embeds a placeholder page")
    file(COPY "${FALLBACK_DIR}/" DESTINATION "${OUT_DIR}")
endif()
