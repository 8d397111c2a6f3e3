// Fuzz target: the model-file check (the GGUF header of a model file).
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Fuzz/FuzzInput.hpp"
#include "KovariEngine/ModelFileCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The check reads a file, so the input goes through one.
    struct TempFile {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kovari-fuzz-" + std::to_string(::getpid()) + ".gguf");
        ~TempFile() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const TempFile temp;
    {
        std::ofstream out(temp.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    (void)kovari::ggufFault(temp.path.string());
    return 0;
}
