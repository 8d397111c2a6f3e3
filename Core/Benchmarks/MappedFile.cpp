#include "MappedFile.hpp"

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
    if (size_ == 0) return;  // nothing to map; an empty span
    // The mapping outlives the descriptor.
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file.fd.get(), 0);
    if (mapped == MAP_FAILED) fail(path, errno);
    data_ = static_cast<const std::byte*>(mapped);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace kovari
