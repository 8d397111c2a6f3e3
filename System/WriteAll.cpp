/*
 * Writes a whole buffer by calling write until nothing is left; empty input succeeds without a
 * call.
 */
#include "System/WriteAll.hpp"

#include <unistd.h>

#include <cerrno>

namespace kovari::sys {

Result<void> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            // Interrupted before writing anything, so the same bytes go again.
            if (errno == EINTR) continue;
            return Errno{errno};
        }
        if (wrote == 0) return Errno{EIO};  // no progress: never spin
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

}  // namespace kovari::sys
