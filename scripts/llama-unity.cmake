# Read by llama.cpp's configure step through scripts/llama-server.sh: compiles the snapshot in unity
# batches (one compiler run parses the shared headers once for eight files), which takes a
# third of the CPU time of one run per file. The few files whose file-local helpers share a name
# with a batch mate's, or that must not see another file's headers, are compiled alone.
set(CMAKE_UNITY_BUILD ON)

function(kovari_llama_alone target)
    list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

function(kovari_llama_unity_exceptions)
    kovari_llama_alone(llama src/models/gemma4.cpp src/llama-kv-cache.cpp)
    kovari_llama_alone(llama-common common/chat-auto-parser-generator.cpp)
    kovari_llama_alone(mtmd tools/mtmd/mtmd-helper.cpp)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kovari_llama_unity_exceptions)
