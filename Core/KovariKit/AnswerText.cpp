#include "KovariKit/AnswerText.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
std::vector<AnswerPart> AnswerText::parts(std::string_view) {
    return {};
}
std::string AnswerText::codeKey(std::string_view code) {
    return std::string(code);
}

}  // namespace kovari
