#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "FakeLlamaFixture.hpp"
#include "KovariEngine/ModelFileCheck.hpp"
#include "Support/GgufSample.hpp"

namespace kovari {
namespace {

template <class T>
void put(std::string& bytes, T value) {
    testing::putGguf(bytes, value);
}

void putText(std::string& bytes, const std::string& text) {
    testing::putGgufText(bytes, text);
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

// `head` followed by zeros up to `size` bytes, without writing them (a sparse file).
void writeSparse(const std::string& path, const std::string& head, off_t size) {
    testing::writeFile(path, head);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// The first 24 bytes of a version 3 header claiming these counts.
std::string claiming(std::uint64_t tensors, std::uint64_t entries) {
    std::string bytes = "GGUF";
    put<std::uint32_t>(bytes, 3);
    put<std::uint64_t>(bytes, tensors);
    put<std::uint64_t>(bytes, entries);
    return bytes;
}

// Guards the check that cost what a header claimed, not what it held: counts beyond what the file
// could hold are damage at once (a 1 GiB sparse file claiming 2^62 entries ran past a minute),
// and a header as large as a real model's reads through whole.
TEST(ModelFileCheck, CostsWhatTheHeaderHoldsNotWhatItClaims) {
    const std::string damaged = "파일 검사: GGUF 머리글이 손상되었거나 잘렸어요";
    const auto large = testing::largeVocabularyGguf(256000, 500000);
    struct Case {
        std::string name;
        std::string head;
        off_t size;
        std::optional<std::string> fault;
    };
    const Case cases[] = {
        {"2^62 entries in 1 GiB of zeros", claiming(0, std::uint64_t{1} << 62), off_t{1} << 30,
         damaged},
        {"2^62 tensors in 1 GiB of zeros", claiming(std::uint64_t{1} << 62, 0), off_t{1} << 30,
         damaged},
        {"a real model's header size, whole", large, static_cast<off_t>(large.size()),
         std::nullopt},
        {"a real model's header size, cut", large.substr(0, large.size() - 1),
         static_cast<off_t>(large.size() - 1),
         "파일 검사: 파일이 잘렸어요(" + std::to_string(large.size() - 1) + "바이트, 필요한 크기 " +
             std::to_string(large.size()) + "바이트)"},
    };
    testing::TempFolder folder;
    const auto path = (folder.path() / "model.gguf").string();
    for (const auto& c : cases) {
        writeSparse(path, c.head, c.size);
        EXPECT_EQ(ggufFault(path), c.fault) << c.name;
    }
}

// `bytes` written at `offset` of the file at `path` (which must exist), sparse around them.
void writeAt(const std::string& path, off_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Guards the header whose counts fit its file: 8 GiB of zeros read as 600 million empty entries
// cost two seconds of CPU and then said nothing. A header is bounded by what a real one needs
// (entries, tensors, string and array lengths, its whole size), and a header past that says which.
TEST(ModelFileCheck, AHeaderPastWhatARealOneNeedsSaysWhy) {
    // One metadata entry holding an array of `count` strings (each empty in a file of zeros).
    const auto stringArray = [](std::uint64_t count) {
        std::string bytes;
        putText(bytes, "a");
        put<std::uint32_t>(bytes, 9);
        put<std::uint32_t>(bytes, 8);
        put<std::uint64_t>(bytes, count);
        return bytes;
    };
    std::string longString;
    putText(longString, "a");
    put<std::uint32_t>(longString, 8);
    put<std::uint64_t>(longString, std::uint64_t{1} << 32);
    const off_t gib = off_t{1} << 30;
    const auto items = ggufLimits.arrayItems;
    struct Piece {
        off_t offset;
        std::string bytes;
    };
    struct Case {
        std::string name;
        off_t size;
        std::vector<Piece> pieces;
        std::string fault;
    };
    const std::string at = "파일 검사: GGUF 머리글의 ";
    const Case cases[] = {
        {"600 million entries in 8 GiB of zeros",
         8 * gib,
         {{0, claiming(0, 600000000)}},
         at + "메타데이터 항목이 너무 많아요(600000000개, 한도 " +
             std::to_string(ggufLimits.entries) + "개)"},
        {"100 million tensors in 8 GiB of zeros",
         8 * gib,
         {{0, claiming(100000000, 0)}},
         at + "텐서가 너무 많아요(100000000개, 한도 " + std::to_string(ggufLimits.tensors) + "개)"},
        {"a billion strings in one array",
         8 * gib,
         {{0, claiming(0, 1) + stringArray(1000000000)}},
         at + "배열이 너무 길어요(1000000000개, 한도 " + std::to_string(items) + "개)"},
        {"a 4 GiB string",
         8 * gib,
         {{0, claiming(0, 1) + longString}},
         at + "문자열이 너무 길어요(4294967296바이트, 한도 " +
             std::to_string(ggufLimits.stringBytes) + "바이트)"},
        {"arrays each within bounds, together past the header's",
         static_cast<off_t>(4 * 8 * items + 4096),
         {{0, claiming(0, 4) + stringArray(items)},
          {static_cast<off_t>(24 + 25 + 8 * items), stringArray(items)},
          {static_cast<off_t>(24 + 2 * (25 + 8 * items)), stringArray(items)},
          {static_cast<off_t>(24 + 3 * (25 + 8 * items)), stringArray(items)}},
         "파일 검사: GGUF 머리글이 너무 커요(한도 " + std::to_string(ggufLimits.headerBytes) +
             "바이트)"},
    };
    testing::TempFolder folder;
    const auto path = (folder.path() / "model.gguf").string();
    for (const auto& c : cases) {
        writeSparse(path, "", c.size);
        for (const auto& piece : c.pieces) writeAt(path, piece.offset, piece.bytes);
        EXPECT_EQ(ggufFault(path), c.fault) << c.name;
    }
}

// A stop ends the check without a judgement: a start being stopped does not wait for it.
TEST(ModelFileCheck, AStopEndsTheCheckUnjudged) {
    testing::TempFolder folder;
    const auto path = (folder.path() / "model.gguf").string();
    testing::writeFile(path, testing::largeVocabularyGguf(20000, 20000, 1));
    ASSERT_TRUE(ggufFault(path).has_value());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(ggufFault(path, stop.get_token()), std::nullopt);
}

}  // namespace
}  // namespace kovari
