// PrivateFolder: folders made fresh and locked through their own descriptor, checked with lstat
// and fstat so that a folder or link planted by another user is never taken or swept.
#include "System/PrivateFolder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kovari::sys {

namespace {

// A sweep may take a new folder between its making and its lock; then a fresh one is made, at
// most this many times.
constexpr int creationAttempts = 3;

UniqueFd openFolder(const std::filesystem::path& folder) {
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Locks the folder just made at `folder` and makes it 0700 (the umask may have taken bits away).
// Empty, with errno set, when it cannot be opened or its name no longer leads to the folder
// locked (a sweep took it in between).
UniqueFd lockNew(const std::filesystem::path& folder) {
    UniqueFd fd = openFolder(folder);
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0) return UniqueFd();
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0) return UniqueFd();
    if (::lstat(folder.c_str(), &named) != 0 || !sameEntry(held, named)) {
        errno = ENOENT;
        return UniqueFd();
    }
    if (::fchmod(fd.get(), 0700) != 0) return UniqueFd();
    return fd;
}

// Makes a folder with `make` (its path; empty, errno set, when it cannot) and locks it, again up to
// creationAttempts times when a sweep takes it first. The path and the lock, or the errno.
template <class Make>
Result<std::pair<std::filesystem::path, UniqueFd>> makeLocked(Make make) {
    for (int attempt = 0; attempt < creationAttempts; ++attempt) {
        std::filesystem::path made = make();
        if (made.empty()) break;
        if (UniqueFd fd = lockNew(made)) return std::pair(std::move(made), std::move(fd));
        // A folder made but not locked is taken away again (rmdir: only while it is empty), unless
        // its name no longer leads to it (ENOENT): then what is there is not ours.
        const int cause = errno;
        if (cause != ENOENT) ::rmdir(made.c_str());
        errno = cause;
    }
    return Errno{errno};
}

bool isOurs(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace

PrivateFolder PrivateFolder::create(const std::filesystem::path& folder) {
    return PrivateFolder(makeLocked(
        [&] { return ::mkdir(folder.c_str(), 0700) == 0 ? folder : std::filesystem::path(); }));
}

PrivateFolder PrivateFolder::createUnique(const std::filesystem::path& parent,
                                          std::string_view prefix) {
    return PrivateFolder(makeLocked([&] {
        std::string pattern = (parent / prefix).native() + "XXXXXX";
        return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern)
                                                    : std::filesystem::path();
    }));
}

PrivateFolder::PrivateFolder(Result<std::pair<std::filesystem::path, UniqueFd>> made) {
    if (made) {
        path_ = std::move(made->first);
        lock_ = std::move(made->second);
    } else {
        error_ = made.error();
    }
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      lock_(std::move(other.lock_)),
      error_(std::exchange(other.error_, 0)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        lock_ = std::move(other.lock_);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

void PrivateFolder::remove() {
    if (!path_.empty()) {
        // Removed while still locked, so that no sweep meets it half removed.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        path_.clear();
    }
    lock_.reset();
}

std::optional<std::filesystem::path> sharedPrivateFolder(const std::filesystem::path& parent,
                                                         const std::string& name) {
    std::filesystem::path folder = parent / name;
    if (::mkdir(folder.c_str(), 0700) == 0)
        ::chmod(folder.c_str(), 0700);  // the umask may have taken bits away
    else if (errno != EEXIST)
        return std::nullopt;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 0777) != 0700)
        return std::nullopt;
    return folder;
}

void removeAbandoned(const std::filesystem::path& parent, std::string_view prefix,
                     std::stop_token stop) {
    std::error_code error;
    std::size_t seen = 0;
    for (std::filesystem::directory_iterator it(parent, error), end;
         !error && it != end && ++seen <= maxSweptEntries && !stop.stop_requested();
         it.increment(error)) {
        const std::filesystem::directory_entry& entry = *it;
        if (!entry.path().filename().native().starts_with(prefix)) continue;
        const UniqueFd fd = openFolder(entry.path());
        // Removed while the sweep holds the lock: an owner starting meanwhile waits and then finds
        // its folder gone (see lockNew).
        if (fd && isOurs(fd.get()) && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace kovari::sys
