#include "KovariWorkspace/SafeFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kovari::workspace {

namespace {

constexpr int openFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::optional<std::string> readUpTo(SafeFile& file, std::size_t maxBytes, bool* cut) {
    std::string data;
    data.reserve(std::min<std::size_t>(file.size(), maxBytes) + 1);
    char buffer[65536];
    while (true) {
        auto n = file.read(buffer, sizeof buffer);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        std::size_t room = maxBytes - data.size();
        if (*n > room) {
            data.append(buffer, room);
            if (cut) *cut = true;
            return data;
        }
        data.append(buffer, *n);
    }
    if (cut) *cut = false;
    return data;
}

}  // namespace

std::optional<SafeFile> SafeFile::open(const std::string& path) {
    return openAt(AT_FDCWD, path);
}

std::optional<SafeFile> SafeFile::openAt(int folder, const std::string& name) {
    int fd = ::openat(folder, name.c_str(), openFlags);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Reads of a regular file block only on the disk; clear O_NONBLOCK for plain semantics.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return SafeFile(fd, static_cast<std::size_t>(st.st_size));
}

SafeFile::SafeFile(SafeFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
}

SafeFile::~SafeFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::size_t> SafeFile::read(char* into, std::size_t count) {
    while (true) {
        ssize_t n = ::read(fd_, into, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::string> SafeFile::readAll(std::size_t maxBytes) {
    bool cut = false;
    // One byte more than allowed tells a file that grew past the cap after its size was read.
    auto data = readUpTo(*this, maxBytes + 1 > maxBytes ? maxBytes + 1 : maxBytes, &cut);
    if (!data || data->size() > maxBytes) return std::nullopt;
    return data;
}

std::optional<std::string> SafeFile::realPathOf(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> readCapped(const std::string& path, std::size_t maxBytes, bool* cut) {
    auto file = SafeFile::open(path);
    if (!file) return std::nullopt;
    return readUpTo(*file, maxBytes, cut);
}

std::optional<std::string> readCappedAt(int folder, const std::string& name, std::size_t maxBytes,
                                        bool* cut) {
    auto file = SafeFile::openAt(folder, name);
    if (!file) return std::nullopt;
    return readUpTo(*file, maxBytes, cut);
}

std::optional<std::string> SafeFile::readPrefix(std::size_t maxBytes, bool* cut) {
    return readUpTo(*this, maxBytes, cut);
}

}  // namespace kovari::workspace
