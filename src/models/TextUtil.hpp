// Unicode white space for the model code (the UTF-8 codec is System/Utf8.hpp, error texts
// base/Platform.hpp).
#pragma once

#include <cstdint>

namespace kovari::shell {

// True for a character with Unicode's White_Space property.
bool is_unicode_white_space(std::uint32_t codePoint);

}  // namespace kovari::shell
