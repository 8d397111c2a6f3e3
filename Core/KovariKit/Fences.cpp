// Fences: the line-by-line reading of fenced code blocks (see the examples in the header).
#include "KovariKit/Fences.hpp"

#include <algorithm>
#include <optional>

namespace kovari {
namespace {

// Columns a tab advances to: the next multiple of this.
constexpr std::size_t tabStop = 4;
// The most columns a fence may be indented past its container's start.
constexpr std::size_t maxFenceIndent = 3;
// The least length of a fence's run of ``` or ~~~.
constexpr std::size_t minFenceRun = 3;
// Digits of an ordered list item's number at most.
constexpr std::size_t maxListNumber = 9;
// List items nested deeper than this are read as the deepest one, so a text of ever deeper items
// keeps each line's reading short.
constexpr std::size_t maxListNesting = 32;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The leading blanks of a line: how many characters, and the column they reach.
struct Indent {
    std::size_t chars = 0;
    std::size_t column = 0;
};

Indent indentOf(std::string_view line, std::size_t column = 0) {
    Indent indent{0, column};
    for (; indent.chars < line.size(); ++indent.chars) {
        if (line[indent.chars] == ' ')
            ++indent.column;
        else if (line[indent.chars] == '\t')
            indent.column = (indent.column / tabStop + 1) * tabStop;
        else
            break;
    }
    return indent;
}

bool blankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), isBlank);
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The column where the text of a list item starts, when the line begins one ("- x", "2) x").
std::optional<std::size_t> listItemText(std::string_view line, Indent indent) {
    std::size_t at = indent.chars;
    if (at < line.size() && (line[at] == '-' || line[at] == '*' || line[at] == '+')) {
        ++at;
    } else {
        const std::size_t digits = at;
        while (at < line.size() && at - digits < maxListNumber && line[at] >= '0' &&
               line[at] <= '9')
            ++at;
        if (at == digits || at >= line.size() || (line[at] != '.' && line[at] != ')'))
            return std::nullopt;
        ++at;
    }
    const std::size_t markEnd = indent.column + (at - indent.chars);
    const std::string_view rest = line.substr(at);
    if (blankLine(rest)) return markEnd + 1;
    const Indent gap = indentOf(rest, markEnd);
    if (gap.chars == 0) return std::nullopt;
    // Five blanks or more: the text is indented code starting one column past the mark.
    return gap.column - markEnd > 4 ? markEnd + 1 : gap.column;
}

}  // namespace

FenceReader::Open FenceReader::opening(std::string_view line) const {
    const Indent indent = indentOf(line);
    // The innermost list item whose text this line reaches is its container.
    std::size_t base = 0;
    for (auto it = lists_.rbegin(); it != lists_.rend(); ++it)
        if (*it <= indent.column) {
            base = *it;
            break;
        }
    if (indent.column - base > maxFenceIndent || indent.chars >= line.size()) return {};
    const char mark = line[indent.chars];
    if (mark != '`' && mark != '~') return {};
    std::size_t run = 0;
    while (indent.chars + run < line.size() && line[indent.chars + run] == mark) ++run;
    if (run < minFenceRun) return {};
    std::string info = trimmed(line.substr(indent.chars + run));
    if (mark == '`' && info.find('`') != std::string::npos) return {};
    return {mark, run, base, indent.chars, std::move(info)};
}

bool FenceReader::closes(std::string_view line) const {
    const Indent indent = indentOf(line);
    if (indent.column > open_.base + maxFenceIndent) return false;
    std::size_t run = 0;
    while (indent.chars + run < line.size() && line[indent.chars + run] == open_.mark) ++run;
    return run >= open_.run && blankLine(line.substr(indent.chars + run));
}

FenceReader::Line FenceReader::peek(std::string_view line) const {
    if (inCode()) return closes(line) ? Line::close : Line::code;
    return opening(line).run > 0 ? Line::open : Line::prose;
}

FenceReader::Line FenceReader::take(std::string_view line) {
    const Line kind = peek(line);
    if (kind == Line::close) open_ = {};
    if (kind == Line::close || kind == Line::code || blankLine(line)) return kind;
    // A line less indented than a list item's text ends that item.
    const Indent indent = indentOf(line);
    while (!lists_.empty() && lists_.back() > indent.column) lists_.pop_back();
    if (kind == Line::open)
        open_ = opening(line);
    else if (auto text = listItemText(line, indent); text && lists_.size() < maxListNesting)
        lists_.push_back(*text);
    return kind;
}

std::string FencedBlock::language() const {
    std::string word;
    for (const char c : info) {
        const bool wordChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '.' ||
                              c == '-';
        if (!wordChar) break;
        word += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return word;
}

std::vector<FencedBlock> fencedBlocks(std::string_view text) {
    std::vector<FencedBlock> blocks;
    FenceReader reader;
    FencedBlock block;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t feed = text.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        const std::size_t next = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
        const FenceReader::Line kind = reader.take(text.substr(begin, end - begin));
        if (kind == FenceReader::Line::open) {
            block = {reader.info(), reader.indent(), begin, std::min(next, text.size())};
        } else if (kind == FenceReader::Line::close) {
            block.bodyEnd = begin;
            block.end = std::min(next, text.size());
            block.closed = true;
            blocks.push_back(std::move(block));
        }
        begin = next;
    }
    if (reader.inCode()) {
        block.bodyEnd = block.end = text.size();
        blocks.push_back(std::move(block));
    }
    return blocks;
}

bool opensFencedBlock(std::string_view text) {
    FenceReader reader;
    for (std::size_t begin = 0; begin <= text.size();) {
        const std::size_t feed = text.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        if (reader.take(text.substr(begin, end - begin)) == FenceReader::Line::open) return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace kovari
