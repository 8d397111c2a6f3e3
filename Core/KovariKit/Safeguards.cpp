/*
 * Looks for fixed Korean crisis phrases in a text and supplies the help message in a written and a
 * spoken form. The spoken form is derived from the written one, so an edit to the message reaches
 * both.
 */
#include "KovariKit/Safeguards.hpp"

#include "KovariKit/Text.hpp"

namespace kovari {

const std::string_view Safeguards::crisisMessage =
    "혼자 견디지 않으셔도 돼요. 자살예방상담전화 109에 전화하면 24시간 누구와든 이야기할 수 "
    "있어요. 지금 위험하다면 119에 연락해 주세요.";

const std::vector<std::string>& Safeguards::crisisWords() {
    // Entries hold no spaces, because needsCrisisMessage searches a text whose white space is
    // gone; an entry with a space could never match.
    static const std::vector<std::string> words{"죽고싶",   "자살",       "사라지고싶",
                                                "살기싫",   "살고싶지않", "다끝내고싶",
                                                "삶을끝내", "목숨을끊",   "죽어버리"};
    return words;
}

const std::map<std::string, std::string>& Safeguards::spokenNumbers() {
    static const std::map<std::string, std::string> numbers{{"109", "일공구"}, {"119", "일일구"}};
    return numbers;
}

const std::string& Safeguards::crisisSpokenMessage() {
    static const std::string message = [] {
        std::string text(crisisMessage);
        // Each number becomes syllables in place: "109에" turns into "일공구에".
        for (const auto& [written, spoken] : spokenNumbers())
            text = replacedAll(text, written, spoken);
        return text;
    }();
    return message;
}

bool Safeguards::needsCrisisMessage(std::string_view text) {
    // Only white space goes: punctuation between the syllables keeps a phrase from matching.
    std::string compact;
    compact.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = sys::decodeUtf8(text, pos);
        if (!isWhiteSpace(c)) sys::appendUtf8(compact, c);
    }
    for (const auto& word : crisisWords()) {
        // A substring is enough, so verb endings don't matter: "죽고 싶어요" compacts to "죽고싶어요", which
        // contains "죽고싶".
        if (compact.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace kovari
