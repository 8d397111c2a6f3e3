// Fuzz target: the model-file check (the GGUF header of a model file).
#include "Fuzz/FuzzInput.hpp"
#include "KovariEngine/ModelFileCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The check reads a file, so the input goes through one.
    const auto& file = kovari::fuzz::asFile(data, size, ".gguf");
    (void)kovari::ggufFault(file.string());
    return 0;
}
