// Fuzz target: the .npy header of the knowledge base's vector file.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fuzz/FuzzInput.hpp"
#include "KovariKnowledge/VectorIndex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The index maps a file, so the input goes through one.
    struct TempFile {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kovari-fuzz-" + std::to_string(::getpid()) + ".npy");
        ~TempFile() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const TempFile temp;
    const std::filesystem::path& file = temp.path;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
