# Unity builds: each library and test program compiles its sources in batches of eight, so the
# standard library and nlohmann/json are parsed once per batch instead of once per file (about
# half of every compile here). KOVARI_UNITY_BUILD=OFF compiles file by file, which also checks
# that every file includes what it uses.
option(KOVARI_UNITY_BUILD "Compile the sources of each target in batches (unity build)" ON)
set(CMAKE_UNITY_BUILD ${KOVARI_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# Files compiled on their own: each has a file-local name that another file of its target also
# defines, or (Minisign.cpp) a type that g++ would take for a header's use of a file-local type.
# Called after every target exists; each entry is a target and its files relative to the root.
function(kovari_unity_exclusions)
    set(exclusions
        KovariVerify Core/KovariVerify/CodeAnswerCICD.cpp
        KovariWorkspace Core/KovariWorkspace/ReadFile.cpp
        KovariWorkspaceTests Core/Tests/KovariWorkspace/SearchTests.cpp
        KovariEngineTests Core/Tests/KovariEngine/InfraAnswerEngineVerdictTests.cpp
        kovari-bench Core/Benchmarks/ProcessLaunchBench.cpp
        kovari-bench Core/Benchmarks/WorkspaceGrepBench.cpp
        KovariShell src/lib/Minisign.cpp)
    while(exclusions)
        list(POP_FRONT exclusions target file)
        if(TARGET ${target})
            set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
                                        PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
    endwhile()
endfunction()
