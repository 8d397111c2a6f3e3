// Small text helpers of the model code: Unicode white space, UTF-8 decoding, I/O error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/Platform.hpp"

namespace kovari::shell {

using platform::is_valid_utf8;
using platform::lossy_utf8;
using platform::os_error_text;
using platform::path_text;

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t codePoint);

// The text of a standard-library error: the operating system's message + " (os error N)".
std::string os_error_text(const std::error_code& ec);

// True for a character with Unicode's White_Space property.
bool is_unicode_white_space(std::uint32_t codePoint);

// Decodes one scalar value at `pos` of valid UTF-8 and moves `pos` past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace kovari::shell
