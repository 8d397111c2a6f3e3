// Fences: where an answer's fenced code blocks open and close, read line by line as CommonMark
// reads them. The page's chat view (ui/src/chat/Markdown.ts) reads them the same way; one table of
// cases (Core/Tests/KovariKit/fence-cases.json) holds both to it.
//
// What a line is, with examples (· is a space):
//   "```yaml title=\"a.yaml\""  opens a block; its info string is `yaml title="a.yaml"`
//   "···~~~~ hcl"               opens (an indent of up to 3 columns); only a ~ run of 4 or more
//                                closes it
//   "````"                      opens; "```" inside it is a code line
//   "····```bash"               a prose line: indented 4 columns it is no fence ...
//   "1. 설치" then "····```bash" ... but inside a list item the indent counts from the column of
//                                the item's text (3 here): it opens
//   "``` a`b"                   a prose line: the info string of a ``` fence holds no backtick
//   inside a ``` block:
//   "```" or "···```···"        closes (same character, at least as long, nothing after it)
//   "```bash", "``` x"          code lines: a closing fence has no info string
//   "············```"           a code line (a YAML block scalar holding a fence, say): a closing
//                                fence is indented 3 columns at most past its block's container
// Tabs count to the next multiple of 4 columns. A line's CR before its line feed counts as a
// blank. One departure, because models write it: inside a list item a code line or a closing fence
// indented less than the item's text does not end the item (and the block) early.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovari {

// Reads one text's lines in order. A value; not shared between threads.
class FenceReader {
public:
    enum class Line { prose, open, code, close };

    // What the line is, given the lines before it; the line holds no line feed.
    Line peek(std::string_view line) const;
    // The same, and the line is taken.
    Line take(std::string_view line);

    bool inCode() const { return open_.run > 0; }
    // The open block's info string, trimmed of blanks.
    const std::string& info() const { return open_.info; }
    // The characters of blanks before the open block's fence.
    std::size_t indent() const { return open_.indentChars; }

private:
    struct Open {
        char mark = 0;
        std::size_t run = 0;  // 0: no block is open
        std::size_t base = 0;
        std::size_t indentChars = 0;
        std::string info;
    };
    // The fence the line would open, or none (run 0).
    Open opening(std::string_view line) const;
    bool closes(std::string_view line) const;

    Open open_;
    // The text columns of the list items the lines are inside, innermost last.
    std::vector<std::size_t> lists_;
};

// One fenced block of a text, by byte offsets into it.
struct FencedBlock {
    std::string info;           // the info string, trimmed
    std::size_t indent = 0;     // the characters of blanks before the opening fence
    std::size_t begin = 0;      // where the opening fence's line begins
    std::size_t bodyBegin = 0;  // where the line after it begins
    std::size_t bodyEnd = 0;    // where the closing fence's line begins (or the text's end)
    std::size_t end = 0;        // past the closing fence's line (its line feed included)
    bool closed = false;

    // The label: the info string's first word (letters, digits and _ + . -), lower-cased.
    std::string language() const;
};

// Every fenced block of the text, a block left open at its end included.
std::vector<FencedBlock> fencedBlocks(std::string_view text);
// Whether the text opens a fenced block (``` or ~~~), read up to the first one it opens.
bool opensFencedBlock(std::string_view text);

}  // namespace kovari
