// FolderLock: flock on a folder's descriptor marks it in use; the kernel drops the lock with the
// process, however it ends.
#include "System/FolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace kovari::sys {

namespace {

UniqueFd openFolder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

UniqueFd lockFolder(const std::filesystem::path& folder) {
    UniqueFd fd = openFolder(folder);
    struct stat held {
    }, named{};
    if (fd && ::flock(fd.get(), LOCK_EX) == 0 && ::fstat(fd.get(), &held) == 0 &&
        ::lstat(folder.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
        return fd;
    return UniqueFd();
}

void removeUnlocked(const std::filesystem::path& parent, std::string_view prefix) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        const UniqueFd fd = openFolder(entry.path());
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace kovari::sys
