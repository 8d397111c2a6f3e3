# Checks that includes run one way only, down the floors of docs/ARCHITECTURE.md ("Layers"): a file
# of each product folder below may include only the folders listed beside it (quoted includes with
# a folder; angle-bracket includes are outside libraries). Tests, benchmarks and tools may include
# any floor and are not checked. Lists every include that runs back up, or sideways, and fails.
#   cmake -DKOVARI_ROOT=<source folder> -P cmake/CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED KOVARI_ROOT)
    message(FATAL_ERROR "KOVARI_ROOT is not set")
endif()

# "<folder>|<folders its files may include>"; a folder that is not there is skipped.
set(kovari_layers
    "System|System"
    "Core/KovariKit|System KovariKit"
    "Core/KovariKnowledge|System KovariKit KovariKnowledge"
    "Core/KovariVerify|System KovariKit KovariVerify"
    "Core/KovariWorkspace|System KovariKit KovariWorkspace"
    "Core/KovariEngine|System KovariKit KovariKnowledge KovariVerify KovariWorkspace KovariEngine"
    "Core/KovariPC|System KovariKit KovariKnowledge KovariVerify KovariWorkspace KovariEngine KovariPC"
    "src/base|System base"
    "src/core|System base core"
    "src/models|System base models"
    "src/lib|System base core models lib"
    "src/app|System base core models lib app")

# Folders inside a product folder that hold tests, benchmarks or build tools.
set(kovari_unchecked_parts "/Tests/" "/Testing/" "/tests/" "/bench/" "/tools/" "/testpage/")

set(kovari_upward "")
foreach(layer IN LISTS kovari_layers)
    string(REPLACE "|" ";" parts "${layer}")
    list(GET parts 0 folder)
    list(GET parts 1 allowed)
    string(REPLACE " " ";" allowed "${allowed}")
    file(GLOB_RECURSE files "${KOVARI_ROOT}/${folder}/*.cpp" "${KOVARI_ROOT}/${folder}/*.hpp"
         "${KOVARI_ROOT}/${folder}/*.h" "${KOVARI_ROOT}/${folder}/*.in")
    foreach(file IN LISTS files)
        file(RELATIVE_PATH relative "${KOVARI_ROOT}" "${file}")
        set(skip FALSE)
        foreach(part IN LISTS kovari_unchecked_parts)
            string(FIND "/${relative}" "${part}" at)
            if(NOT at EQUAL -1)
                set(skip TRUE)
            endif()
        endforeach()
        if(skip)
            continue()
        endif()
        file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*$" "\\1" target "${line}")
            if(NOT target IN_LIST allowed)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*(\"[^\"]*\").*$" "\\1" named "${line}")
                string(APPEND kovari_upward "  ${relative}: ${named}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(kovari_upward)
    message(FATAL_ERROR "Includes against the layering (docs/ARCHITECTURE.md, Layers):\n"
                        "${kovari_upward}")
endif()
