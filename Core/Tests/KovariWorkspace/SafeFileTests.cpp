#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <optional>
#include <string>

#include "KovariWorkspace/SafeFile.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

// One buffer reads file after file: whole files up to the cap, also when a file grew after it
// was opened (past the size it was sized from, and past the buffer's first growth), none past
// the cap, and a small file after a large one gives only its own bytes.
TEST(FileBuffer, ReadsWholeFilesWithinTheCap) {
    struct Case {
        const char* name;
        std::string written;
        std::string appendedAfterOpen;
        std::size_t maxBytes;
        std::optional<std::string> expected;
    };
    const std::string large(150000, 'c');
    const Case cases[] = {
        {"small", "hello", "", 100, "hello"},
        {"empty", "", "", 100, ""},
        {"exactly the cap", "12345", "", 5, "12345"},
        {"over the cap", "123456", "", 5, std::nullopt},
        {"grew within the cap", "ab", large, 200000, "ab" + large},
        {"grew to the cap", "ab", "cd", 4, "abcd"},
        {"grew past the cap", "ab", "cde", 4, std::nullopt},
        {"small after large", "x", "", 10, "x"},
    };
    testing::TempFolder temp;
    FileBuffer buffer;
    for (const auto& c : cases) {
        const std::string path = temp / "file.txt";
        testing::writeFile(path, c.written);
        auto file = SafeFile::openAt(AT_FDCWD, path.c_str());
        ASSERT_TRUE(file.has_value()) << c.name;
        std::ofstream(path, std::ios::app) << c.appendedAfterOpen;
        auto read = buffer.readAll(*file, c.maxBytes);
        ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.name;
        if (read) {
            EXPECT_EQ(std::string(*read), *c.expected) << c.name;
        }
    }
}

// Only a regular file opens, at once: a FIFO, a folder and a link are refused.
TEST(FileBuffer, OpensOnlyRegularFilesWithoutBlocking) {
    testing::TempFolder temp;
    testing::writeFile(temp / "plain.txt", "x");
    testing::makeFifo(temp / "pipe");
    testing::makeLink(temp / "plain.txt", temp / "link");
    struct Case {
        const char* name;
        bool opens;
    };
    const Case cases[] = {{"plain.txt", true}, {"pipe", false}, {".", false}, {"link", false}};
    const int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const auto& c : cases) {
        EXPECT_EQ(SafeFile::openAt(folder, c.name).has_value(), c.opens) << c.name;
    }
    ::close(folder);
}

}  // namespace
}  // namespace kovari::workspace
