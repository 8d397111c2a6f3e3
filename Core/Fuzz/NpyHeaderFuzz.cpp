// Fuzz target: the .npy header of the knowledge base's vector file.
#include "Fuzz/FuzzInput.hpp"
#include "KovariKnowledge/VectorIndex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The index maps a file, so the input goes through one.
    const std::filesystem::path& file = kovari::fuzz::asFile(data, size, ".npy");
    try {
        kovari::VectorIndex index(file);
        if (index.dim() > 0 && index.dim() <= 4096) {
            std::vector<float> query(static_cast<std::size_t>(index.dim()), 0.5f);
            (void)index.scores(query);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
