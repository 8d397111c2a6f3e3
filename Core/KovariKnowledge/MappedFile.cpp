#include "KovariKnowledge/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "System/Files.hpp"

namespace kovari {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Only a regular file, and the open never waits (a named pipe would wait for a writer for
    // ever).
    sys::RegularFile file = sys::openRegularFile(path, O_RDONLY);
    if (!file) fail(path, file.error);
    struct stat info {};
    if (::fstat(file.fd.get(), &info) != 0) fail(path, errno);
    size_ = static_cast<std::size_t>(info.st_size);
    modified_ = info.st_mtim;
    fd_ = std::move(file.fd);
    if (size_ == 0) return;  // nothing to map; an empty span
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (mapped == MAP_FAILED) fail(path, errno);
    data_ = static_cast<const std::byte*>(mapped);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

bool MappedFile::unchanged() const {
    struct stat info {};
    return ::fstat(fd_.get(), &info) == 0 && static_cast<std::size_t>(info.st_size) == size_ &&
           info.st_mtim.tv_sec == modified_.tv_sec && info.st_mtim.tv_nsec == modified_.tv_nsec;
}

}  // namespace kovari
