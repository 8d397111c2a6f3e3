#include "System/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <system_error>

#include "System/Files.hpp"

namespace kovari::sys {

namespace {

[[noreturn]] void failToMap(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Only a regular file, and the open never waits (a named pipe would wait for a writer for
    // ever).
    const Result<RegularFile> file = openRegularFile(path, O_RDONLY);
    if (!file) failToMap(path, file.error());
    map(file->fd.get(), static_cast<std::size_t>(file->size), path);
}

MappedFile::MappedFile(int fd, std::size_t size, const std::filesystem::path& path) {
    map(fd, size, path);
}

void MappedFile::map(int fd, std::size_t size, const std::filesystem::path& path) {
    size_ = size;
    if (size_ == 0) return;  // nothing to map; an empty span
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) failToMap(path, errno);
    data_ = static_cast<const std::byte*>(mapped);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace kovari::sys
