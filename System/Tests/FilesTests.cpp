// Files: regular files only and never a blocking open, links followed or refused, capped reads,
// durable writes and replacements.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "System/Files.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::sys {
namespace {

using kovari::testing::readFile;
using kovari::testing::TempFolder;
using kovari::testing::writeFile;

// Runs `open` on another thread; should it block on the FIFO (the fault guarded here), the FIFO's
// other end is opened to let it go and the test fails instead of hanging.
int errorOfOpenWithoutBlocking(const std::filesystem::path& fifo,
                               const std::function<int()>& open) {
    // A future from std::async waits for its thread when destroyed, so simply returning after the
    // timeout would still hang. That is why a blocked open must be released below.
    auto result = std::async(std::launch::async, open);
    if (result.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return result.get();
    ADD_FAILURE() << "the open of a FIFO blocked";
    // The order of these two opens matters. A non-blocking read open of a FIFO succeeds with no
    // writer and frees an open stuck waiting for a reader. It also gives the write open below a
    // reader, without which that one would fail with ENXIO.
    const int unblockRead = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int unblockWrite = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    result.wait();
    ::close(unblockRead);
    ::close(unblockWrite);
    // No errno is negative, so this value matches no expected code. Callers that check just for a
    // nonzero error would accept it, but ADD_FAILURE has failed the test by then.
    return -1;
}

TEST(Files, AFifoIsRefusedWithoutBlocking) {
    const TempFolder folder;
    const auto fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(
        errorOfOpenWithoutBlocking(fifo, [&] { return openRegularFile(fifo, O_RDONLY).error(); }),
        EINVAL);
    // The exact code is left open for writers: a non-blocking write open of a FIFO without a
    // reader fails with ENXIO in the open itself, before the kind of file can be looked at.
    EXPECT_NE(
        errorOfOpenWithoutBlocking(fifo, [&] { return openRegularFile(fifo, O_WRONLY).error(); }),
        0);
    EXPECT_EQ(errorOfOpenWithoutBlocking(fifo, [&] { return readSmallFile(fifo, 100).error(); }),
              EINVAL);
    EXPECT_NE(errorOfOpenWithoutBlocking(fifo, [&] { return writeFileSynced(fifo, "x").error(); }),
              0);
}

// Each case runs through both overloads, by full path and by name relative to an open folder, and
// both must give the same error.
TEST(Files, KindsAndLinks) {
    const TempFolder folder;
    writeFile(folder / "file", "content");
    std::filesystem::create_directory(folder / "dir");
    std::filesystem::create_symlink("file", folder / "link");
    std::filesystem::create_symlink("missing", folder / "dangling");
    const UniqueFd at(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);

    struct Case {
        std::string name;
        Links links;
        int error;  // 0: opened
    };
    // The link opens when followed and gives ELOOP when refused, while a plain file opens either
    // way. A followed link with no target reports ENOENT, just as a missing name does.
    const Case cases[] = {
        {"file", Links::Follow, 0},         {"file", Links::Refuse, 0},
        {"link", Links::Follow, 0},         {"link", Links::Refuse, ELOOP},
        {"dir", Links::Follow, EISDIR},     {"dangling", Links::Follow, ENOENT},
        {"missing", Links::Follow, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<RegularFile> byPath = openRegularFile(folder / c.name, O_RDONLY, c.links);
        const Result<RegularFile> byFolder = openRegularFile(at.get(), c.name, O_RDONLY, c.links);
        EXPECT_EQ(byPath.error(), c.error);
        EXPECT_EQ(byFolder.error(), c.error);
        EXPECT_EQ(static_cast<bool>(byFolder), c.error == 0);
        if (c.error == 0) {
            // "content" is 7 bytes long; for the link this is the size of its target, not of the
            // link.
            EXPECT_EQ(byFolder->size, 7u);
            // A reader keeps O_NONBLOCK, which its reads of a regular file ignore: the open
            // needs no second and third system call to clear it.
            EXPECT_NE(::fcntl(byFolder->fd.get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(byFolder->fd.get(), F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_EQ(readCapped(byFolder->fd.get(), 100, byFolder->size)->bytes, "content");
        }
    }
    // A writer's descriptor is handed on to code that expects plain blocking writes.
    for (const int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_APPEND}) {
        // The append case matters too: O_NONBLOCK has to be cleared without a writer depending on
        // which access flags it asked for.
        const Result<RegularFile> writer = openRegularFile(folder / "file", flags);
        ASSERT_TRUE(writer) << flags;
        EXPECT_EQ(::fcntl(writer->fd.get(), F_GETFL) & O_NONBLOCK, 0) << flags;
    }
}

TEST(Files, ReadsAreCapped) {
    const TempFolder folder;
    const std::string big(100000, 'x');
    writeFile(folder / "big", big);
    struct Case {
        std::size_t limit;
        bool whole;
    };
    // The limit is inclusive. The file has 100000 bytes, so 99999 is one too few and 100000 takes
    // it whole.
    for (const Case& c :
         {Case{99999, false}, Case{100000, true}, Case{200000, true}, Case{0, false}}) {
        SCOPED_TRACE(c.limit);
        auto read = readSmallFile(folder / "big", c.limit);
        if (c.whole) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, big);
        } else {
            EXPECT_EQ(read.error(), EFBIG);
        }
        // The two readers treat a file over the limit differently: readSmallFile fails with EFBIG,
        // while readCapped succeeds, hands over the first bytes and sets `cut`. With limit 0 that
        // prefix is empty and still marked as cut.
        const Result<RegularFile> file = openRegularFile(folder / "big", O_RDONLY);
        const Result<CappedRead> prefix = readCapped(file->fd.get(), c.limit, file->size);
        ASSERT_TRUE(prefix);
        EXPECT_EQ(prefix->cut, !c.whole);
        EXPECT_EQ(prefix->bytes, big.substr(0, c.limit));
    }
    writeFile(folder / "empty", "");
    // An empty file fits even a limit of 0, so the result is an empty string and not EFBIG.
    EXPECT_EQ(*readSmallFile(folder / "empty", 0), "");
}

TEST(Files, ReadsAtAnOffsetStopAtTheEnd) {
    const TempFolder folder;
    writeFile(folder / "ten", "0123456789");
    const Result<RegularFile> file = openRegularFile(folder / "ten", O_RDONLY);
    struct Case {
        std::uint64_t offset;
        std::size_t bytes;
        std::string expected;
    };
    // A read that meets the end is short, not an error: 5 bytes asked at offset 8 of 10 give the 2
    // bytes "89". At offset 10, and past the end at 50, the count is 0.
    const Case cases[] = {
        {0, 10, "0123456789"}, {3, 4, "3456"}, {8, 5, "89"}, {10, 3, ""}, {50, 3, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string into(c.bytes, '-');
        const auto read = readAt(file->fd.get(), into.data(), c.bytes, c.offset);
        ASSERT_TRUE(read);
        // Just the first *read bytes count; the rest of the buffer still holds filler.
        EXPECT_EQ(into.substr(0, *read), c.expected);
    }
    char byte = 0;
    EXPECT_EQ(::lseek(file->fd.get(), 0, SEEK_CUR), 0);  // the position never moved
    EXPECT_EQ(readAt(-1, &byte, 1, 0).error(), EBADF);
}

TEST(Files, WritesAndReplacements) {
    const TempFolder folder;
    const auto target = folder / "settings.json";
    // The old text is longer than the new one on purpose. A write that forgot to truncate would
    // leave "new content that is longer".
    writeFile(target, "old content that is longer");
    ASSERT_EQ(writeFileSynced(target, "new").error(), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(writeFileSynced(folder.path(), "x").error(), EISDIR);

    ASSERT_EQ(writeFileAtomically(target, "atomic", 0640).error(), 0);
    EXPECT_EQ(readFile(target), "atomic");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A failed replacement leaves nothing behind and the old file as it was.
    std::filesystem::create_directory(folder / "taken");
    // A file cannot be renamed over a folder, so this fails at the last step, when a temporary
    // file may already exist. The entry count below would show one left behind.
    EXPECT_NE(writeFileAtomically(folder / "taken", "x").error(), 0);
    EXPECT_EQ(writeFileAtomically(folder / "no" / "file", "x").error(), ENOENT);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    // The failed write to no/file must not have created its parent folder either, or there would
    // be a third entry.
    EXPECT_EQ(entries, 2u);  // settings.json and taken/

    writeFile(folder / "from", "moved");
    EXPECT_EQ(replaceFile(folder / "from", target).error(), 0);
    EXPECT_EQ(readFile(target), "moved");
    // The first call moved the file away, so its old name no longer exists.
    EXPECT_EQ(replaceFile(folder / "from", target).error(), ENOENT);
    syncFolder(folder / "no such folder");  // best effort: nothing to report
}

// A kernel file reports a size that says nothing of its content (0 for /proc): it reads to its end
// all the same, within the reader's bound.
TEST(Files, KernelFilesReadWhateverSizeTheyReport) {
    const Result<RegularFile> status = openRegularFile("/proc/self/status", O_RDONLY);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->size, 0u);
    const auto whole = readSmallFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->find("\nUmask:"), std::string::npos);
    // The reported size of 0 would pass any limit, so the bound has to be checked against the
    // bytes that were read.
    EXPECT_EQ(readSmallFile("/proc/self/status", 16).error(), EFBIG);

    const Result<CappedRead> start = readKernelFile("/proc/self/status", 16);
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->cut);
    // Two separate reads of a live file are compared here. That works for the first 16 bytes,
    // which hold the program's name, but counters further down may change between reads.
    EXPECT_EQ(start->bytes, whole->substr(0, 16));
    const Result<CappedRead> all = readKernelFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->cut);
    EXPECT_TRUE(all->bytes.starts_with("Name:"));
    EXPECT_EQ(readKernelFile("/proc/self/no-such-file", 16).error(), ENOENT);
    // /proc/self is a link to a folder, so EISDIR also shows that the link was followed.
    EXPECT_EQ(readKernelFile("/proc/self", 16).error(), EISDIR);
}

TEST(Files, TailsKeepTheEnd) {
    const TempFolder folder;
    std::string log;
    // The numbered lines make each part of the log different, so a tail taken from the wrong place
    // does not match by chance.
    for (int line = 0; log.size() < 100000; ++line) log += "line " + std::to_string(line) + "\n";
    struct Case {
        std::size_t size;
        std::size_t maxBytes;
    };
    for (const Case& c : {Case{0, 10}, Case{9, 10}, Case{10, 10}, Case{11, 10},
                          Case{log.size(), 4000}, Case{log.size(), 0}}) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.maxBytes));
        const std::string text = log.substr(0, c.size);
        writeFile(folder / "log", text);
        const auto tail = readFileTail(folder / "log", c.maxBytes);
        ASSERT_TRUE(tail);
        // std::min keeps the start position from wrapping below zero when the text is shorter than
        // the limit: for 9 bytes and a limit of 10 it is 9 - 9 = 0.
        EXPECT_EQ(*tail, text.substr(text.size() - std::min(text.size(), c.maxBytes)));
    }
    std::filesystem::create_symlink("log", folder / "link");
    EXPECT_EQ(readFileTail(folder / "link", 10, Links::Refuse).error(), ELOOP);
    EXPECT_TRUE(readFileTail(folder / "link", 10));
    EXPECT_EQ(readFileTail(folder / "missing", 10).error(), ENOENT);
}

// What a writer killed before its rename leaves is told apart from other files by its name only.
TEST(Files, AtomicWriteTemporaries) {
    struct Case {
        const char* entry;
        bool temporary;
    };
    // A match needs the exact target name, then ".tmp-", then six characters; five or seven are
    // refused. "meta.jsonx.tmp-Ab12C" has the same 20 characters in total as the valid name, so a
    // check of length and beginning alone would accept it.
    const Case cases[] = {
        {"meta.json.tmp-Ab12Cd", true},   {"meta.json.tmp-Ab12C", false},
        {"meta.json.tmp-Ab12Cde", false}, {"meta.json.tmp_Ab12Cd", false},
        {"meta.jsonx.tmp-Ab12C", false},  {"meta.json", false},
        {"other.json.tmp-Ab12Cd", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAtomicWriteTemporary(c.entry, "meta.json"), c.temporary) << c.entry;
    }
}

}  // namespace
}  // namespace kovari::sys
