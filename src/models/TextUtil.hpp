// Small text helpers of the model code: UTF-8 checks, lossy path text, I/O error texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kovari::shell {

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t codePoint);

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as text, with U+FFFD for bytes that text cannot hold.
std::string path_text(const std::filesystem::path& path);

// The operating system's message for an error code, then " (os error N)".
std::string os_error_text(int errnoValue);
std::string os_error_text(const std::error_code& ec);

// True for a character with Unicode's White_Space property.
bool is_unicode_white_space(std::uint32_t codePoint);

// Decodes one scalar value at `pos` of valid UTF-8 and moves `pos` past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace kovari::shell
