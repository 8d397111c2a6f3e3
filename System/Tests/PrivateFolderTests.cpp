// PrivateFolder: private folders made fresh, locked while their owner lives and removed with it;
// the sweep that takes only what nobody holds; the shared private roots.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stop_token>
#include <string>

#include "System/PrivateFolder.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::sys {
namespace {

using kovari::testing::readFile;
using kovari::testing::TempFolder;
using kovari::testing::writeFile;

// Sets the process's umask for the scope (the tests of this program run one at a time).
class ScopedUmask {
public:
    // umask sets the new mask and returns the old one, so this one call both changes and saves it.
    // The mask belongs to the whole process, not to the thread.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// lstat does not follow a symlink, so a link shows its own mode. The mask 07777 drops the file
// type and keeps the permission, setuid, setgid and sticky bits. A failed lstat gives 0, which
// matches no mode the tests expect.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Whether some descriptor holds the folder's lock, asked the way a sweep asks.
bool isHeld(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // flock locks belong to the open file description, so this fresh open conflicts even with a
    // lock held by the same process. LOCK_NB makes the conflict an EWOULDBLOCK error instead of a
    // wait; a folder that cannot be opened counts as not held.
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

TEST(PrivateFolder, MadeLockedAndRemovedWithItsOwner) {
    const TempFolder parent;
    for (const bool unique : {false, true}) {
        SCOPED_TRACE(unique);
        std::filesystem::path made;
        {
            PrivateFolder owner;
            {
                // A mkdir with 0700 under this mask would leave 0700 & ~0277 = 0500, so the mode
                // check below holds only if creation does not depend on the umask. The inner block
                // puts the mask back before writeFile makes folders of its own.
                const ScopedUmask mask(0277);  // takes write and search from the owner too
                owner = unique ? PrivateFolder::createUnique(parent.path(), "work-")
                               : PrivateFolder::create(parent / "work-exact");
            }
            ASSERT_TRUE(owner) << owner.error();
            made = owner.path();
            EXPECT_EQ(made.parent_path(), parent.path());
            EXPECT_TRUE(made.filename().string().starts_with("work-"));
            EXPECT_EQ(modeOf(made), 0700u);
            EXPECT_TRUE(isHeld(made));
            writeFile(made / "deep" / "file", "x");

            // From here the folder belongs to `moved`, whose destruction at the end of the block
            // must remove it, nested file included.
            PrivateFolder moved = std::move(owner);
            EXPECT_FALSE(owner);
            EXPECT_TRUE(owner.path().empty());
            owner = PrivateFolder();  // the moved-from owner removes nothing
            EXPECT_EQ(readFile(made / "deep" / "file"), "x");
            EXPECT_EQ(moved.path(), made);
        }
        EXPECT_FALSE(std::filesystem::exists(made));
    }
}

TEST(PrivateFolder, WhatCannotBeMadeIsAnErrorAndTouchesNothing) {
    const TempFolder parent;
    writeFile(parent / "taken" / "file", "kept");
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas below capture nothing, so the parent folder comes
        // in as the argument.
        PrivateFolder (*make)(const std::filesystem::path& parent);
        int error;
    };
    const Case cases[] = {
        {"an existing folder",
         [](const std::filesystem::path& at) { return PrivateFolder::create(at / "taken"); },
         EEXIST},
        {"a missing parent",
         [](const std::filesystem::path& at) { return PrivateFolder::create(at / "no" / "x"); },
         ENOENT},
        {"a missing parent, unique name",
         [](const std::filesystem::path& at) {
             return PrivateFolder::createUnique(at / "no", "x-");
         },
         ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The owner dies at the end of this block, before the file is read again, so a failed
            // owner whose destructor removed the existing folder would be noticed.
            const PrivateFolder owner = c.make(parent.path());
            EXPECT_FALSE(owner);
            EXPECT_EQ(owner.error(), c.error);
            EXPECT_TRUE(owner.path().empty());
        }
        EXPECT_EQ(readFile(parent / "taken" / "file"), "kept");
    }
}

TEST(PrivateFolder, TheSweepTakesOnlyWhatNobodyHolds) {
    const TempFolder parent;
    const PrivateFolder held = PrivateFolder::create(parent / "work-held");
    ASSERT_TRUE(held);
    writeFile(held.path() / "file", "x");
    writeFile(parent / "work-left" / "deep" / "file", "x");
    writeFile(parent / "other" / "file", "x");
    writeFile(parent / "work-file", "x");
    writeFile(parent / "target" / "file", "x");
    // The link's name has the swept prefix but it leads to a folder outside it: neither the link
    // nor what it points to may go.
    std::filesystem::create_directory_symlink(parent / "target", parent / "work-link");
    const bool root = ::geteuid() == 0;
    if (root) {
        // Another user's folder: a name alike is no proof that it is ours.
        writeFile(parent / "work-stranger" / "file", "x");
        // Giving a folder away needs root. Without root the folder is never made, so its row below
        // expects it to be absent.
        ASSERT_EQ(::chown((parent / "work-stranger").c_str(), 65534, 65534), 0);
    }

    removeAbandoned(parent.path(), "work-");

    struct Case {
        const char* entry;
        bool kept;
    };
    const Case cases[] = {
        {"work-held/file", true}, {"work-left", false},  {"other/file", true},
        {"work-file", true},      {"target/file", true}, {"work-link", true},
        {"work-stranger", root},
    };
    for (const Case& c : cases) {
        // symlink_status looks at the link itself; following it would test the target instead.
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(parent / c.entry)),
                  c.kept)
            << c.entry;
    }
}

// The start-up sweep runs in the background and must end promptly when its program leaves: a
// stop requested ends it before the next folder.
TEST(PrivateFolder, AStoppedSweepTakesNothingMore) {
    const TempFolder parent;
    for (int i = 0; i < 20; ++i) writeFile(parent / ("work-" + std::to_string(i)) / "file", "x");
    std::stop_source stop;
    // Requested before the sweep begins, so the result does not depend on timing: all twenty
    // folders must stay.
    stop.request_stop();
    removeAbandoned(parent.path(), "work-", stop.get_token());
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(std::filesystem::exists(parent / ("work-" + std::to_string(i)) / "file")) << i;
    // The same folders go without a stop, which shows that only the stop had kept them.
    removeAbandoned(parent.path(), "work-");
    EXPECT_TRUE(std::filesystem::is_empty(parent.path()));
}

TEST(PrivateFolder, SharedFoldersAreTakenOnlyWhenPrivateAndOurs) {
    const TempFolder parent;
    const ScopedUmask mask(0022);
    std::filesystem::create_directory(parent / "open");
    ::chmod((parent / "open").c_str(), 0755);
    std::filesystem::create_directory(parent / "private");
    ::chmod((parent / "private").c_str(), 0700);
    // The target would be accepted under its own name, so a refusal here is due to the link alone.
    std::filesystem::create_directory_symlink(parent / "private", parent / "link");
    writeFile(parent / "file", "x");
    const bool root = ::geteuid() == 0;
    if (root) {
        std::filesystem::create_directory(parent / "stranger");
        ::chmod((parent / "stranger").c_str(), 0700);
        // With mode 0700 already set, the owner is the only thing left to refuse.
        ASSERT_EQ(::chown((parent / "stranger").c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        bool taken;
    };
    // "new" does not exist yet and must be made. Without root "stranger" does not exist either, so
    // it is made and taken the same way.
    const Case cases[] = {
        {"new", true},   {"private", true}, {"open", false},
        {"link", false}, {"file", false},   {"stranger", !root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = sharedPrivateFolder(parent.path(), c.name);
        EXPECT_EQ(folder.has_value(), c.taken);
        if (folder) {
            EXPECT_EQ(*folder, parent / c.name);
            EXPECT_EQ(modeOf(*folder), 0700u);
        }
    }
    EXPECT_EQ(modeOf(parent / "open"), 0755u);  // refused, and left as it was
}

}  // namespace
}  // namespace kovari::sys
