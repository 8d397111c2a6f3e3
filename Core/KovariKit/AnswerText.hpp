// AnswerText: an answer split into prose and code, and the comparison key of a code block.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovari {

struct AnswerPart {
    enum class Kind { prose, code };
    Kind kind = Kind::prose;
    std::string language;  // code only
    std::string text;

    static AnswerPart prose(std::string text) { return {Kind::prose, {}, std::move(text)}; }
    static AnswerPart code(std::string language, std::string text) {
        return {Kind::code, std::move(language), std::move(text)};
    }
    bool operator==(const AnswerPart&) const = default;
};

struct AnswerText {
    // Prose and fenced code in order, fences read as FenceReader reads them (as the page does);
    // no empty prose part; a block left open still counts.
    static std::vector<AnswerPart> parts(std::string_view answer);
    // The code block that the answer leaves open at its end (its closing fence never came: the
    // reply was cut, or the model stopped), as `parts` gives it; none when every block closes.
    static std::optional<AnswerPart> openCode(std::string_view answer);
    // Trailing blanks, tabs and CRs removed per line, line breaks trimmed around the whole.
    static std::string codeKey(std::string_view code);
};

}  // namespace kovari
