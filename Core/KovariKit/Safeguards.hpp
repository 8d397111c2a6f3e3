// Safeguards: recognising Korean phrases of suicidal intent and the message that points to help.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kovari {

struct Safeguards {
    static const std::vector<std::string>& crisisWords();
    static const std::string_view crisisMessage;
    // "109" -> "일공구", "119" -> "일일구".
    static const std::map<std::string, std::string>& spokenNumbers();
    // crisisMessage with the numbers written as spoken digits.
    static const std::string& crisisSpokenMessage();
    // Whether the text, with its white space removed, contains one of crisisWords.
    static bool needsCrisisMessage(std::string_view text);
};

}  // namespace kovari
