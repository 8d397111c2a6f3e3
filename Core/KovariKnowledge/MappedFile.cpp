#include "KovariKnowledge/MappedFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kovari {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), path.string());
}

// Closes the descriptor once the mapping exists (or the constructor fails).
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Non-blocking: opening a named pipe would otherwise wait for a writer for ever; the type
    // test below then refuses it.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) fail(path, errno);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) fail(path, errno);
    if (!S_ISREG(info.st_mode)) fail(path, EINVAL);
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) return;  // nothing to map; an empty span
    void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file.fd, 0);
    if (mapped == MAP_FAILED) fail(path, errno);
    data_ = static_cast<const std::byte*>(mapped);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace kovari
