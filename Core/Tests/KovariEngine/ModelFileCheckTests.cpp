#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>

#include "FakeLlamaFixture.hpp"
#include "KovariEngine/ModelFileCheck.hpp"

namespace kovari {
namespace {

template <class T>
void put(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& bytes, const std::string& text) {
    put<std::uint64_t>(bytes, text.size());
    bytes += text;
}

// A whole GGUF file: an alignment entry, a string array entry and one F32 tensor of 8 values.
std::string tinyModel() {
    std::string bytes = "GGUF";
    put<std::uint32_t>(bytes, 3);
    put<std::uint64_t>(bytes, 1);  // tensors
    put<std::uint64_t>(bytes, 2);  // metadata entries
    putText(bytes, "general.alignment");
    put<std::uint32_t>(bytes, 4);
    put<std::uint32_t>(bytes, 32);
    putText(bytes, "tokenizer.ggml.tokens");
    put<std::uint32_t>(bytes, 9);
    put<std::uint32_t>(bytes, 8);
    put<std::uint64_t>(bytes, 2);
    putText(bytes, "a");
    putText(bytes, "b");
    putText(bytes, "weight");
    put<std::uint32_t>(bytes, 1);  // dimensions
    put<std::uint64_t>(bytes, 8);
    put<std::uint32_t>(bytes, 0);  // F32
    put<std::uint64_t>(bytes, 0);  // offset
    bytes.resize((bytes.size() + 31) / 32 * 32, '\0');
    bytes.append(8 * 4, '\1');
    return bytes;
}

TEST(ModelFileCheck, TellsDamagedFilesFromWholeOnes) {
    const auto whole = tinyModel();
    std::string corrupt = whole;
    for (std::size_t i = 8; i < corrupt.size(); ++i) corrupt[i] = static_cast<char>(0xA5);
    std::string version = whole;
    version[4] = 9;
    const std::string notGguf = "파일 검사: GGUF 파일이 아니에요";
    const std::string damaged = "파일 검사: GGUF 머리글이 손상되었거나 잘렸어요";
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> fault;
    };
    const Case cases[] = {
        {"whole", whole, std::nullopt},
        {"no tensors", testing::emptyGguf(), std::nullopt},
        {"a page", "<html>not found</html>", notGguf},
        {"empty", "", notGguf},
        {"three bytes", "GGU", notGguf},
        {"corrupt header", corrupt, damaged},
        {"unknown version", version, damaged},
        {"cut in the header", whole.substr(0, 40), damaged},
        {"cut in the data", whole.substr(0, whole.size() - 1),
         "파일 검사: 파일이 잘렸어요(" + std::to_string(whole.size() - 1) + "바이트, 필요한 크기 " +
             std::to_string(whole.size()) + "바이트)"},
    };
    testing::TempFolder folder;
    for (const auto& c : cases) {
        const auto path = (folder.path() / "model.gguf").string();
        testing::writeFile(path, c.bytes);
        EXPECT_EQ(ggufFault(path), c.fault) << c.name;
    }
    // What cannot be read is not judged: a missing file, and a named pipe (never opened).
    EXPECT_EQ(ggufFault((folder.path() / "absent.gguf").string()), std::nullopt);
    const auto pipe = folder.path() / "pipe.gguf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ggufFault(pipe.string()), std::nullopt);
}

}  // namespace
}  // namespace kovari
