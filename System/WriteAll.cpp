#include "System/WriteAll.hpp"

#include <unistd.h>

#include <cerrno>

namespace kovari::sys {

std::optional<int> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (wrote == 0) return EIO;  // no progress: never spin
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return std::nullopt;
}

}  // namespace kovari::sys
