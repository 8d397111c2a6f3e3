// writeAll: every byte to a descriptor, however the kernel splits the write.
#pragma once

#include <string_view>

#include "System/Result.hpp"

namespace kovari::sys {

// Writes all of `bytes`, retrying on EINTR and partial writes; the errno of a failed write. A pipe
// whose reader is gone gives EPIPE only where SIGPIPE is ignored (both programs ignore it).
Result<void> writeAll(int fd, std::string_view bytes);

}  // namespace kovari::sys
