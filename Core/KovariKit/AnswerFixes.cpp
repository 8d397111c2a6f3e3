#include "KovariKit/AnswerFixes.hpp"

namespace kovari {

// Provisional bodies; replaced by the real implementations.
std::string AnswerFixes::fixFences(std::string_view answer) {
    return std::string(answer);
}
IdentifierFixes AnswerFixes::fixIdentifiers(std::string_view text, std::string_view,
                                            const DottedNames&) {
    return {std::string(text), {}};
}
const Rx& AnswerFixes::dotted() {
    static const Rx rx("x");
    return rx;
}

}  // namespace kovari
