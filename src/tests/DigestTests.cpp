// SHA-256 of model files, the digest sidecar's form and quick test, and the verified-files list.
#include <gtest/gtest.h>

#include <cstring>

#include "CatalogTestSupport.hpp"
#include "System/Testing/DownloadTestServer.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {
namespace {

using testing::TempFolder;
using testing::write_file;

TEST(DigestTest, EmptyFileHasTheStandardDigest) {
    TempFolder dir;
    write_file(dir / "empty", "");
    // The empty braces make a std::stop_token with no stop source behind it, so this hash can't be
    // cancelled.
    HashResult result = file_sha256(dir / "empty", {});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The stop is requested before hashing starts, and the file has no bytes. A check made only after
// a piece of content was read would miss the flag here and return a digest instead.
TEST(DigestTest, RaisedFlagCancelsEvenAnEmptyFile) {
    TempFolder dir;
    write_file(dir / "empty", "");
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_TRUE(file_sha256(dir / "empty", cancel.get_token()).cancelled());
}

TEST(DigestTest, ReadsInEightMebibytePiecesCheckingTheFlagBeforeEach) {
    // One byte more than a full piece forces a short second read, and then a third that finds
    // nothing left.
    std::string data = kovari::testing::testBytes(kHashReadBytes + 1, 7);
    std::size_t offset = 0;
    std::vector<std::size_t> reads;
    int checks = 0;
    std::stop_source cancel;
    // The lambda stands in for the file: it fills the buffer from data and returns the count, with
    // 0 meaning the end.
    HashResult result = sha256_stream(
        [&](char* buffer, std::size_t size) -> long {
            ++checks;  // the flag was read just before this call
            std::size_t n = std::min(size, data.size() - offset);
            std::memcpy(buffer, data.data() + offset, n);
            offset += n;
            reads.push_back(n);
            return static_cast<long>(n);
        },
        cancel.get_token());
    ASSERT_TRUE(result.ok());
    // The short read of 1 byte must not be taken for the end; only the read of 0 ends the stream.
    EXPECT_EQ(reads, (std::vector<std::size_t>{kHashReadBytes, 1, 0}));
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(*result.digest, kovari::testing::sha256Hex(data));
}

TEST(DigestTest, MissingFileGivesTheOsErrorText) {
    HashResult result = file_sha256("/nonexistent/kovari/file", {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error.text, "No such file or directory (os error 2)");
}

// The suffix is added, not swapped for the old extension, so a .part file and the finished file
// have different sidecars.
TEST(DigestTest, SidecarPathAppendsToTheLastComponent) {
    EXPECT_EQ(sidecar_path("/a/b.part"), std::filesystem::path("/a/b.part.sha256"));
    EXPECT_EQ(sidecar_path("model.gguf"), std::filesystem::path("model.gguf.sha256"));
}

TEST(DigestTest, SidecarMatchTable) {
    const std::string digest = kovari::testing::sha256Hex("hello");
    std::string upper = digest;
    // The cast matters because std::toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const ModelFile file{"m.gguf", 5, digest};
    struct Case {
        std::string name;
        std::string content;  // the file's bytes
        std::optional<std::string> sidecar;
        bool matches;
    };
    // The first word of the sidecar must equal the digest exactly, and the file must have the
    // catalog's 5 bytes. The count after the digest is not compared, so 999 passes. A no-break
    // space counts as white space, a byte-order mark does not, and an invalid byte spoils the text
    // even after a good digest. The content is not hashed again: "jello" has 5 bytes and matches.
    const Case cases[] = {
        {"written form", "hello", sidecar_content(file), true},
        {"digest only", "hello", digest, true},
        {"leading blank lines", "hello", "\n\n  " + digest + " 5\n", true},
        {"carriage returns", "hello", digest + " 5\r\n", true},
        {"wrong count", "hello", digest + " 999\n", true},
        {"no-break space before", "hello", "\xC2\xA0" + digest, true},
        {"upper case", "hello", upper + " 5\n", false},
        {"byte-order mark", "hello", "\xEF\xBB\xBF" + digest + " 5\n", false},
        {"invalid byte later", "hello", digest + " 5\n\xFF", false},
        {"empty", "hello", "", false},
        {"only white space", "hello", " \n\t", false},
        {"no sidecar", "hello", std::nullopt, false},
        {"one byte short", "hell", digest, false},
        {"one byte long", "hello!", digest, false},
        {"same size, other content", "jello", digest, true},
    };
    for (const auto& c : cases) {
        // A new folder for each row keeps an earlier row's sidecar from reaching the "no sidecar"
        // row.
        TempFolder dir;
        write_file(dir / "m.gguf", c.content);
        if (c.sidecar) write_file(dir / "m.gguf.sha256", *c.sidecar);
        EXPECT_EQ(sidecar_matches(dir / "m.gguf", file), c.matches) << c.name;
    }
}

TEST(DigestTest, WrittenSidecarHasTheExactFormAndReplacesAnOldOne) {
    TempFolder dir;
    write_file(dir / "m.gguf", "hello");
    // The comparison below covers the whole file, so old text left before or after the new line
    // fails the test.
    write_file(dir / "m.gguf.sha256", "OLD OLD OLD OLD OLD\n");
    const ModelFile file{"m.gguf", 5, kovari::testing::sha256Hex("hello")};
    EXPECT_EQ(write_sidecar(dir / "m.gguf", file), std::nullopt);
    EXPECT_EQ(testing::read_file(dir / "m.gguf.sha256"), file.sha256 + " 5\n");
}

TEST(DigestTest, SidecarWriteFailureGivesTheOsErrorText) {
    TempFolder dir;
    // A folder at the target path makes the open fail with EISDIR even for root, which a
    // permission bit would not.
    std::filesystem::create_directories(dir / "m.gguf.sha256");  // a folder where the file goes
    auto error = write_sidecar(dir / "m.gguf", {"m.gguf", 5, "x"});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Is a directory (os error 21)");
}

// Doubled slashes, "." and a trailing slash make no difference, but letter case does, and a
// relative path never equals an absolute one.
TEST(DigestTest, PathsCompareByComponents) {
    EXPECT_TRUE(paths_equal("/a//b/./c", "/a/b/c"));
    EXPECT_TRUE(paths_equal("/a/b/", "/a/b"));
    EXPECT_FALSE(paths_equal("/a/B", "/a/b"));
    EXPECT_FALSE(paths_equal("a/b", "/a/b"));
    // On Linux a backslash is part of a file name, never a separator.
    EXPECT_FALSE(paths_equal("/a\\b", "/a/b"));
}

TEST(DigestTest, VerifiedFilesKeepsDuplicatesAndFindsByComponents) {
    VerifiedFiles list;
    list.append("/x/y.gguf");
    list.append("/x/y.gguf");
    EXPECT_TRUE(list.contains("/x//y.gguf"));
    EXPECT_FALSE(list.contains("/x/z.gguf"));
}

}  // namespace
}  // namespace kovari::shell
