# Unity builds: each library and test program compiles its sources in batches of eight, so the
# standard library and nlohmann/json are parsed once per batch instead of once per file (about
# half of every compile here). KOVARI_UNITY_BUILD=OFF compiles file by file, which also checks
# that every file includes what it uses.
option(KOVARI_UNITY_BUILD "Compile the sources of each target in batches (unity build)" ON)
set(CMAKE_UNITY_BUILD ${KOVARI_UNITY_BUILD})
set(KOVARI_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch (0: a whole target in one batch)")
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KOVARI_UNITY_BATCH_SIZE})

# No file is compiled on its own: file-local names are unique within their target (each carries
# its file's subject, as in `updater_on_body`), so any batching of a target's files compiles;
# KOVARI_UNITY_BATCH_SIZE=0 checks that, and scripts/sanitize.sh builds with unity off.
