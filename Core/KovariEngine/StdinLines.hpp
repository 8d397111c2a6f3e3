// StdinLines: the request lines of standard input, read on a thread of their own.
#pragma once

#include <string>

#include "KovariKit/Channel.hpp"

namespace kovari::StdinLines {

// Lines of the file descriptor (LF or CRLF), trimmed of white space and line breaks, empty ones
// dropped, buffered without limit. The reader thread (1 MiB stack) is detached and ends with the
// input or the process.
Stream<std::string> stream(int fd = 0);

// The same cutting over bytes already read, for tests: returns the complete lines and keeps the
// rest.
std::vector<std::string> cut(std::string& pending);

}  // namespace kovari::StdinLines
