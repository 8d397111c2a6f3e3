// writeAll: every byte to a descriptor, however the kernel splits the write.
#pragma once

#include <optional>
#include <string_view>

namespace kovari::sys {

// Writes all of `bytes`, retrying on EINTR and partial writes. Returns the errno of a failed
// write, none on success. A pipe whose reader is gone gives EPIPE only where SIGPIPE is ignored
// (both programs ignore it).
[[nodiscard]] std::optional<int> writeAll(int fd, std::string_view bytes);

}  // namespace kovari::sys
