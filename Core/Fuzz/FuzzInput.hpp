// The bytes a fuzz target gets, as text, and a way to cut them into several inputs.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

namespace kovari::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The part before the first NUL byte and the part after it (empty when there is none).
inline std::pair<std::string_view, std::string_view> split(std::string_view input) {
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) return {input, {}};
    return {input.substr(0, cut), input.substr(cut + 1)};
}

// The input written to a file of this process (named with `suffix`, removed at exit), for
// readers that take a file.
inline const std::filesystem::path& asFile(const std::uint8_t* data, std::size_t size,
                                           const std::string& suffix) {
    struct TempFile {
        std::filesystem::path path;
        ~TempFile() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const TempFile temp{std::filesystem::temp_directory_path() /
                               ("kovari-fuzz-" + std::to_string(::getpid()) + suffix)};
    std::ofstream out(temp.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return temp.path;
}

}  // namespace kovari::fuzz
