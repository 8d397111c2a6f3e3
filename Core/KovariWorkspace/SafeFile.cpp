/*
 * Opens regular files without following a final link and reads them under a byte cap. Each open
 * goes through SafeFile::openAt(), which records the size seen at that moment; later reads treat
 * that size as a starting point, since the file may still grow. The capped readers differ in what
 * they do with excess: readAll() refuses it, while readPrefix() and the free functions return the
 * prefix and set `cut`. FileBuffer serves runs of many files by reusing one allocation.
 */
#include "KovariWorkspace/SafeFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "System/Files.hpp"

namespace kovari::workspace {

namespace {

std::optional<std::string> readUpTo(SafeFile& file, std::size_t maxBytes, bool* cut) {
    sys::Result<sys::CappedRead> read = sys::readCapped(file.fd(), maxBytes, file.size());
    if (!read) return std::nullopt;
    if (cut) *cut = read->cut;
    return std::move(read->bytes);
}

}  // namespace

std::optional<SafeFile> SafeFile::open(const std::string& path) {
    // AT_FDCWD makes a relative path start at the working directory; an absolute one ignores the
    // folder.
    return openAt(AT_FDCWD, path);
}

std::optional<SafeFile> SafeFile::openAt(int folder, const char* name) {
    sys::Result<sys::RegularFile> file =
        sys::openRegularFile(folder, name, O_RDONLY, sys::Links::Refuse);
    if (!file) return std::nullopt;
    return SafeFile(std::move(file->fd), static_cast<std::size_t>(file->size));
}

std::optional<std::size_t> SafeFile::read(char* into, std::size_t count) {
    while (true) {
        ssize_t n = ::read(fd_.get(), into, count);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal that interrupts the call before any byte arrives is no failure, so the read is
        // repeated.
        if (errno != EINTR) return std::nullopt;
    }
}

std::optional<std::string> SafeFile::readAll(std::size_t maxBytes) {
    // A file that grew past the cap after its size was read is cut, so it reads as too big too.
    sys::Result<sys::CappedRead> read = sys::readCapped(fd(), maxBytes, size_);
    if (!read || read->cut) return std::nullopt;
    return std::move(read->bytes);
}

std::optional<std::string> SafeFile::realPathOf(int fd) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
    if (n <= 0) return std::nullopt;
    // readlink() writes no terminating NUL, so the length must come from its result.
    return std::string(buffer, static_cast<std::size_t>(n));
}

void FileBuffer::reserve(std::size_t bytes, std::size_t keep) {
    // Never shrinks. When it does grow, only the first `keep` bytes survive and earlier views into
    // the buffer dangle.
    if (bytes <= capacity_) return;
    // At least doubled, so that a file that keeps growing costs few copies.
    const std::size_t capacity = std::max(bytes, capacity_ * 2);
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep > 0) std::memcpy(data.get(), data_.get(), keep);
    data_ = std::move(data);
    capacity_ = capacity;
}

std::optional<std::string_view> FileBuffer::readAll(SafeFile& file, std::size_t maxBytes) {
    if (file.size() > maxBytes) return std::nullopt;
    // One byte more than the size asks the file whether it grew, and 0 bytes then tell its end.
    std::size_t want = file.size() + 1;
    std::size_t got = 0;
    reserve(want, 0);
    while (true) {
        // An unchanged file of 100 bytes never gets here: want is 101, 100 bytes arrive and the
        // next read gives 0. If it grew, byte 101 fills the buffer and want rises to 65536, or to
        // maxBytes + 1 if that is less; that one extra byte is enough to prove the file too big.
        if (got == want) {
            if (got > maxBytes) return std::nullopt;
            want = std::min(std::max(want * 2, std::size_t{65536}), maxBytes + 1);
            reserve(want, got);
        }
        auto n = file.read(data_.get() + got, want - got);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        got += *n;
    }
    if (got > maxBytes) return std::nullopt;
    return std::string_view(data_.get(), got);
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
