// Small text helpers of the model code: Unicode white space and I/O error texts (the UTF-8 codec
// is System/Utf8.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "System/Utf8.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {

using platform::is_valid_utf8;
using platform::lossy_utf8;
using platform::os_error_text;
using platform::path_text;

// The text of a standard-library error: the operating system's message + " (os error N)".
std::string os_error_text(const std::error_code& ec);

// True for a character with Unicode's White_Space property.
bool is_unicode_white_space(std::uint32_t codePoint);

}  // namespace kovari::shell
