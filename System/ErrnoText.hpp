// What a system error number means, in Korean, the same in every locale: the C library's texts
// follow the locale and are English in a C or English one.
#pragma once

#include <string>

namespace kovari::sys {

// The Korean sentence for `err`, e.g. "그 자리에 폴더가 있어요" for EISDIR; a general one for a
// number without its own.
[[nodiscard]] std::string errnoSentence(int err);

// The sentence with the number, for a text that names nothing else of the error, e.g.
// "경로 중간에 폴더가 아닌 것이 있어요, 오류 번호 20".
[[nodiscard]] std::string errnoText(int err);

}  // namespace kovari::sys
