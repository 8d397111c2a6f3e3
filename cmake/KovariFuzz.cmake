# Fuzz targets: one per reader of outside input. <Name>Fuzz.cpp defines LLVMFuzzerTestOneInput;
# corpus/<Name>/ holds its seeds and every input that once broke the reader. Every build with tests
# replays the corpus as an ordinary test (Fuzz.<Name>), so a regression fails CI; with KOVARI_FUZZ
# (clang only) the libFuzzer program <Name>Fuzz is built as well, and the whole build carries the
# coverage hooks and AddressSanitizer and UndefinedBehaviorSanitizer. scripts/fuzz.sh runs them.
option(KOVARI_FUZZ "Build the libFuzzer targets with ASan and UBSan (needs clang)" OFF)
if(KOVARI_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "KOVARI_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# A whole build under sanitizers (scripts/sanitize.sh): "address" for AddressSanitizer with
# UndefinedBehaviorSanitizer, "thread" for ThreadSanitizer.
set(KOVARI_SANITIZE "" CACHE STRING "Build everything under sanitizers: address (with undefined) or thread")
if(KOVARI_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(KOVARI_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT KOVARI_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KOVARI_SANITIZE is address or thread, not ${KOVARI_SANITIZE}")
endif()

# The replay programs' shared main, compiled once for all of them.
if(KOVARI_BUILD_TESTS)
    add_library(KovariFuzzReplayMain OBJECT ${CMAKE_CURRENT_LIST_DIR}/../Core/Fuzz/ReplayMain.cpp)
endif()

function(kovari_fuzz_target name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}Fuzz.cpp)
    if(KOVARI_BUILD_TESTS)
        add_executable(${name}Replay ${source} $<TARGET_OBJECTS:KovariFuzzReplayMain>)
        target_link_libraries(${name}Replay PRIVATE ${ARG_DEPS})
        add_test(NAME Fuzz.${name} COMMAND ${name}Replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
        set_tests_properties(Fuzz.${name} PROPERTIES TIMEOUT 300)
    endif()
    if(KOVARI_FUZZ)
        add_executable(${name}Fuzz ${source})
        target_link_libraries(${name}Fuzz PRIVATE ${ARG_DEPS})
        target_link_options(${name}Fuzz PRIVATE -fsanitize=fuzzer)
    endif()
endfunction()
