// WatchedFile: reads at offsets that come back short past a new end, and the answers to "is it
// still the file it was" after the changes a running engine meets: a write, a cut, another file
// moved over its name, its removal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "System/Testing/TestBasics.hpp"
#include "System/WatchedFile.hpp"

namespace kovari::sys {
namespace {

using kovari::testing::TempFolder;
using kovari::testing::writeFile;

// The file system stamps times from a coarse clock, so a change in the same tick as the file's
// making could leave its times as they were. Waits until that clock has moved past the file's
// last change, so that any later change shows.
void waitPastLastChange(const std::filesystem::path& path) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The coarse clock ticks every few milliseconds: 60,000 naps of a millisecond are far past it.
    constexpr int maxNaps = 60'000;
    for (int nap = 0; nap < maxNaps; ++nap) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > info.st_ctim.tv_sec ||
            (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the coarse clock did not move past the file's last change";
}

TEST(WatchedFile, ReadsExactlyWhatIsThereAndShortPastTheEnd) {
    TempFolder folder;
    writeFile(folder.path() / "rows.bin", "abcdefgh");
    const WatchedFile file(folder.path() / "rows.bin");
    EXPECT_EQ(file.size(), 8u);
    char got[4] = {};
    ASSERT_TRUE(file.read(got, 4, 2));
    EXPECT_EQ(std::string(got, 4), "cdef");
    EXPECT_FALSE(file.read(got, 4, 6)) << "only two bytes are there";
    EXPECT_FALSE(file.read(got, 1, 100));
}

TEST(WatchedFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    for (const char* name : {"pipe", "missing"}) {
        EXPECT_THROW(WatchedFile(folder.path() / name), std::system_error) << name;
    }
}

TEST(WatchedFile, TellsEachChangeOfTheFileAndOfItsName) {
    const struct Case {
        const char* change;
        std::function<void(const std::filesystem::path&)> make;
        bool cutShowsInReads;
    } cases[] = {
        {"nothing", [](const std::filesystem::path&) {}, false},
        {"a write of the same length",
         [](const std::filesystem::path& path) {
             std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).write("X", 1);
         },
         false},
        {"a cut", [](const std::filesystem::path& path) { ::truncate(path.c_str(), 2); }, true},
        {"another file moved over its name",
         [](const std::filesystem::path& path) {
             writeFile(path.string() + ".new", "abcdefgh");
             std::filesystem::rename(path.string() + ".new", path);
         },
         false},
        {"its removal", [](const std::filesystem::path& path) { std::filesystem::remove(path); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        TempFolder folder;
        const std::filesystem::path path = folder.path() / "vectors.bin";
        writeFile(path, "abcdefgh");
        const WatchedFile file(path);
        waitPastLastChange(path);
        c.make(path);

        const bool untouched = std::string(c.change) == "nothing";
        EXPECT_EQ(file.unchanged(), untouched);
        EXPECT_EQ(file.isAt(path), untouched);
        char got[8] = {};
        EXPECT_EQ(file.read(got, 8, 0), !c.cutShowsInReads);
    }
}

}  // namespace
}  // namespace kovari::sys
