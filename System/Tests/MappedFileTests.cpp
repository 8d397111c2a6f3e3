// MappedFile: a regular file's bytes mapped whole, every other kind of entry refused without
// waiting, and a file cut under its mapping read as cut rather than ending the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "System/MappedFile.hpp"
#include "System/MappedRead.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::sys {
namespace {

using kovari::testing::TempFolder;
using kovari::testing::writeFile;

std::string textOf(const MappedFile& file) {
    return {reinterpret_cast<const char*>(file.bytes().data()), file.size()};
}

// The errno a MappedFile of `path` throws, or 0 when it maps.
int errorMapping(const std::filesystem::path& path) {
    try {
        MappedFile mapped(path);
        return 0;
    } catch (const std::system_error& error) {
        return error.code().value();
    }
}

TEST(MappedFile, MapsTheWholeFileOrTheBytesAsked) {
    TempFolder folder;
    writeFile(folder.path() / "rows.bin", "0123456789");
    EXPECT_EQ(textOf(MappedFile(folder.path() / "rows.bin")), "0123456789");

    const int fd = ::open((folder.path() / "rows.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    MappedFile firstFour(fd, 4, folder.path() / "rows.bin");
    ::close(fd);  // the mapping outlives its descriptor
    EXPECT_EQ(textOf(firstFour), "0123");

    writeFile(folder.path() / "empty.bin", "");
    const MappedFile empty(folder.path() / "empty.bin");
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.bytes().empty());
}

TEST(MappedFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
    TempFolder folder;
    // A named pipe with no writer would hold a plain open for ever.
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.path() / "folder");
    const struct Case {
        const char* name;
        int error;
    } cases[] = {{"missing", ENOENT}, {"pipe", EINVAL}, {"folder", EISDIR}};
    for (const Case& c : cases) {
        EXPECT_EQ(errorMapping(folder.path() / c.name), c.error) << c.name;
    }
}

// Guards the reader that used to end the Core when the vector file was cut under a scan.
TEST(MappedFile, AFileCutUnderItsMappingReadsAsCut) {
    TempFolder folder;
    const std::filesystem::path path = folder.path() / "vectors.bin";
    writeFile(path, std::string(3 * 4096, 'v'));
    const MappedFile mapped(path);
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);

    struct Sum {
        std::span<const std::byte> bytes;
        unsigned total = 0;
    } sum{mapped.bytes()};
    const bool whole = readMapped(
        mapped.bytes(),
        [](void* context) {
            auto* s = static_cast<Sum*>(context);
            for (const std::byte b : s->bytes) s->total += static_cast<unsigned>(b);
        },
        &sum);
    EXPECT_FALSE(whole);
}

}  // namespace
}  // namespace kovari::sys
