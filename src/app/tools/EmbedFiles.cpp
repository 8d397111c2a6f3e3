// Build-time generator: compresses files with brotli (quality 11) and writes an assembly file that
// includes the streams and a C++ table naming them.
//   kovari-embed-files <out-dir> <table-name> (<key>=<file> | @<folder>) ...
// "@<folder>" embeds every file below the folder with the key "/" + its relative path.
#include <brotli/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "System/Files.hpp"

namespace fs = std::filesystem;

namespace {

// A page file (a script, a style sheet, a font, an icon) is at most a few MiB; past this it is not
// one, and the build stops.
constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;

std::string read_file(const fs::path& path) {
    auto read = kovari::sys::readSmallFile(path, kMaxInputBytes);
    if (!read) {
        throw std::runtime_error(
            "cannot read " + path.string() + ": " +
            (read.error() == EFBIG
                 ? std::string("larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB")
                 : std::string(std::strerror(read.error()))));
    }
    return *std::move(read);
}

// Replaces `path` with `bytes` at once, so that a build stopped midway leaves no half file.
void write_file(const fs::path& path, std::string_view bytes) {
    if (auto written = kovari::sys::writeFileAtomically(path, bytes); !written) {
        throw std::runtime_error("cannot write " + path.string() + ": " +
                                 std::strerror(written.error()));
    }
}

std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    return out;
}

// A C++ string literal for a key.
std::string literal(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: kovari-embed-files <out-dir> <table-name> <key>=<file> ...\n";
        return 2;
    }
    try {
        const fs::path out = argv[1];
        const std::string table = argv[2];
        fs::create_directories(out / "blobs");
        std::string assembly = "    .section .rodata\n";
        std::string entries;
        std::string declarations;
        std::vector<std::pair<std::string, fs::path>> inputs;
        for (int i = 3; i < argc; ++i) {
            const std::string spec = argv[i];
            if (spec.starts_with("@")) {
                const fs::path folder = spec.substr(1);
                std::vector<fs::path> found;
                for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                    if (entry.is_regular_file()) found.push_back(entry.path());
                }
                std::sort(found.begin(), found.end());
                for (const fs::path& file : found) {
                    std::string name = "/";
                    name += fs::relative(file, folder).generic_string();
                    inputs.emplace_back(std::move(name), file);
                }
                continue;
            }
            const std::size_t equals = spec.find('=');
            if (equals == std::string::npos) throw std::runtime_error("bad entry " + spec);
            inputs.emplace_back(spec.substr(0, equals), spec.substr(equals + 1));
        }
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string& key = inputs[i].first;
            const std::string plain = read_file(inputs[i].second);
            const std::string packed = compress(plain);
            const fs::path blob = out / "blobs" / (table + "_" + std::to_string(i) + ".br");
            write_file(blob, packed);
            const std::string symbol = table + "_blob_" + std::to_string(i);
            assembly += "    .global " + symbol + "\n    .balign 16\n" + symbol +
                        ":\n    .incbin \"" + fs::absolute(blob).string() + "\"\n" + symbol +
                        "_end:\n    .global " + symbol + "_end\n";
            declarations += "extern \"C\" const unsigned char " + symbol +
                            "[];\nextern \"C\" const unsigned char " + symbol + "_end[];\n";
            entries += "        {" + literal(key) + ", {" + symbol + ", static_cast<std::size_t>(" +
                       symbol + "_end - " + symbol + ")}, " + std::to_string(plain.size()) + "},\n";
        }
        assembly += "    .section .note.GNU-stack,\"\",@progbits\n";
        write_file(out / (table + ".S"), assembly);
        write_file(out / (table + ".cpp"),
                   "// Generated by kovari-embed-files; do not edit.\n#include "
                   "\"lib/PageAssets.hpp\"\n\n" +
                       declarations +
                       "\nnamespace kovari::shell {\n\nconst std::vector<PageAsset>& " + table +
                       "() {\n    static const std::vector<PageAsset> files = {\n" + entries +
                       "    };\n    return files;\n}\n\n}  // namespace kovari::shell\n");
    } catch (const std::exception& error) {
        std::cerr << "kovari-embed-files: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
