/*
 * Splits an answer into prose and code parts, and reduces code to a comparison key. One pass of
 * partsOf feeds each line to a FenceReader, whose verdict sends the line to the prose or the code
 * being gathered; parts and openCode share that pass and so agree on where blocks lie. Gathered
 * lines are views into the answer, which must outlive the call.
 */
#include "KovariKit/AnswerText.hpp"

#include <optional>

#include "KovariKit/Fences.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// The text cut at every line feed.
std::vector<std::string_view> splitViews(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
        lines.push_back(text.substr(begin, at - begin));
        begin = at + 1;
    }
    // The rest after the last line feed counts as a line too: "a\n" gives "a" and "", and an empty
    // text gives one empty line.
    lines.push_back(text.substr(begin));
    return lines;
}

// The parts of AnswerText::parts; `endsOpen` tells whether the last one is a block left open.
std::vector<AnswerPart> partsOf(std::string_view answer, bool& endsOpen) {
    std::vector<AnswerPart> parts;
    std::vector<std::string_view> prose;
    std::optional<std::vector<std::string_view>> code;
    std::string language;

    const auto flushProse = [&] {
        std::string text;
        for (std::size_t k = 0; k < prose.size(); ++k) {
            if (k > 0) text += '\n';
            text += prose[k];
        }
        text = stripWhiteSpace(text);
        if (!text.empty()) parts.push_back(AnswerPart::prose(std::move(text)));
        prose.clear();
    };
    // Unlike prose, code is neither stripped nor dropped when empty.
    const auto closeCode = [&] {
        std::string text;
        for (std::size_t k = 0; k < code->size(); ++k) {
            if (k > 0) text += '\n';
            text += (*code)[k];
        }
        parts.push_back(AnswerPart::code(language, std::move(text)));
        code.reset();
    };

    FenceReader fences;
    for (const std::string_view line : splitViews(answer)) {
        switch (fences.take(line)) {
            case FenceReader::Line::open:
                flushProse();
                // Copied now because the reader clears its info on taking the closing line.
                language = fences.info();
                code.emplace();
                break;
            case FenceReader::Line::close:
                closeCode();
                break;
            case FenceReader::Line::code:
                code->push_back(line);
                break;
            case FenceReader::Line::prose:
                prose.push_back(line);
                break;
        }
    }
    endsOpen = code.has_value();
    // The prose before an open block was flushed at its fence, so the block becomes the last part,
    // as openCode expects.
    if (code) closeCode();
    flushProse();
    return parts;
}

}  // namespace

std::vector<AnswerPart> AnswerText::parts(std::string_view answer) {
    bool endsOpen = false;
    return partsOf(answer, endsOpen);
}

std::optional<AnswerPart> AnswerText::openCode(std::string_view answer) {
    bool endsOpen = false;
    auto parts = partsOf(answer, endsOpen);
    if (!endsOpen) return std::nullopt;
    return std::move(parts.back());
}

std::string AnswerText::codeKey(std::string_view code) {
    std::vector<std::string> lines = splitOn(code, "\n");
    // Comes before the outer trim, so that an edge line holding only blanks becomes empty and goes
    // too.
    for (std::string& line : lines) {
        while (!line.empty() &&
               (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
            line.pop_back();
        }
    }
    const std::string text = joined(lines, "\n");
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        std::size_t next = begin;
        if (!isLineBreak(sys::decodeUtf8(text, next))) break;
        begin = next;
    }
    // Ends up just past the last character that is no line break: "\na \n\n" is "\na\n\n" by now,
    // begin is 1, keepEnd 2, and the key "a".
    std::size_t keepEnd = begin;
    for (std::size_t pos = begin; pos < end;) {
        if (!isLineBreak(sys::decodeUtf8(text, pos))) keepEnd = pos;
    }
    return text.substr(begin, keepEnd - begin);
}

}  // namespace kovari
