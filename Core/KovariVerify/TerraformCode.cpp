// TerraformCode: a small reader of HCL's block structure (strings, interpolations, comments and
// heredocs skipped), enough to find where each top-level block begins and ends.
#include "KovariVerify/TerraformCode.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "KovariKit/Text.hpp"

namespace kovari::TerraformCode {
namespace {

// The largest size_t equals neither 0 nor 1, the two depths definitions() looks for, so text
// inside a comment or heredoc can start neither a block nor a member.
constexpr std::size_t insideText = std::numeric_limits<std::size_t>::max();

// Lines are kept in order of start, which definitions() relies on. A line that begins inside a
// multi-line interpolation also gets insideText.
struct Line {
    std::size_t start = 0;
    std::size_t depth = 0;  // open braces at the line's start; insideText in a comment or heredoc
};

bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Reads the code once and records every line's brace depth; none when it does not read.
class Scanner {
public:
    // Keeps only a view, so the code must outlive the scanner. One scanner serves one lines()
    // call: the position is not reset and the result is moved out.
    explicit Scanner(std::string_view code) : code_(code) {}

    std::optional<std::vector<Line>> lines() {
        // This bottom level is never popped: only strings and interpolations are, so stack_.back()
        // stays valid throughout the loop.
        stack_.push_back({Mode::code, 0});
        lines_.push_back({0, 0});
        while (at_ < code_.size()) {
            // Bounds nested strings and interpolations, not braces: `"${` adds two levels, while
            // `{` only raises a count.
            if (stack_.size() > maxNesting) return std::nullopt;
            const bool ok = stack_.back().mode == Mode::string ? stringStep() : codeStep();
            if (!ok) return std::nullopt;
        }
        // A string, interpolation or brace still open at the end rejects the whole text. This also
        // covers a backslash as the last character, which moves at_ one past the end while its
        // string is still open.
        if (stack_.size() != 1 || stack_.back().braces != 0) return std::nullopt;
        return std::move(lines_);
    }

private:
    enum class Mode : char { code, string, interpolation };
    struct Level {
        Mode mode;
        // Counts only the braces opened at this level, which is how a closing brace finds its
        // partner. In `"${ {a = 1} }"` the count goes 0, 1, 0, and the next `}` ends the
        // interpolation.
        std::size_t braces;
    };

    bool startsWith(std::string_view text) const { return code_.substr(at_).starts_with(text); }

    // Call it once at_ is past the line feed, since at_ is recorded as the line's start.
    void newLine(std::size_t depth) { lines_.push_back({at_, depth}); }

    // Past the next line feed; the line after it starts inside a comment or heredoc.
    void skipLineInText() {
        std::size_t feed = code_.find('\n', at_);
        at_ = feed == std::string_view::npos ? code_.size() : feed + 1;
        if (feed != std::string_view::npos) newLine(insideText);
    }

    bool codeStep() {
        const char c = code_[at_];
        // A reference into stack_, not to be used after a push_back, which may move the levels.
        Level& top = stack_.back();
        if (c == '\n') {
            ++at_;
            // Only the bottom level's count is a block depth; braces inside an interpolation must
            // not make its lines look like members.
            newLine(stack_.size() == 1 ? top.braces : insideText);
        } else if (c == '"') {
            ++at_;
            stack_.push_back({Mode::string, 0});
        } else if (c == '{') {
            ++at_;
            ++top.braces;
        } else if (c == '}') {
            ++at_;
            if (top.braces > 0) {
                --top.braces;
            } else if (top.mode == Mode::interpolation) {
                stack_.pop_back();
            } else {
                // A closing brace with nothing open at the bottom level would make later depths
                // meaningless, so the read fails.
                return false;
            }
        } else if (c == '#' || startsWith("//")) {
            // Stops on the line feed, not after it, so that the next codeStep records the
            // following line with its real depth.
            std::size_t feed = code_.find('\n', at_);
            at_ = feed == std::string_view::npos ? code_.size() : feed;
        } else if (startsWith("/*")) {
            return skipBlockComment();
        } else if (startsWith("<<")) {
            return skipHeredoc();
        } else {
            ++at_;
        }
        return true;
    }

    bool stringStep() {
        const char c = code_[at_];
        // Takes the escaped character along, so that `\"` does not close the string.
        if (c == '\\') {
            at_ += 2;
        } else if (c == '"') {
            ++at_;
            stack_.pop_back();
        } else if (c == '\n') {
            return false;  // a quoted string ends on its line
        } else if (startsWith("$${") || startsWith("%%{")) {
            // `$${` and `%%{` are literal text. Taking one character at a time would reach the
            // second `$` and open an interpolation there.
            at_ += 3;
        } else if (startsWith("${") || startsWith("%{")) {
            at_ += 2;
            // codeStep reads on from here until the matching `}`, then the rest of the string
            // comes back to stringStep.
            stack_.push_back({Mode::interpolation, 0});
        } else {
            ++at_;
        }
        return true;
    }

    bool skipBlockComment() {
        at_ += 2;
        while (at_ < code_.size() && !startsWith("*/")) {
            if (code_[at_] == '\n') {
                ++at_;
                newLine(insideText);
            } else {
                ++at_;
            }
        }
        if (at_ >= code_.size()) return false;
        at_ += 2;
        return true;
    }

    // `<<EOT` or `<<-EOT` up to the line that holds only the marker.
    bool skipHeredoc() {
        std::size_t name = at_ + 2;
        if (name < code_.size() && code_[name] == '-') ++name;
        std::size_t nameEnd = name;
        while (nameEnd < code_.size() && isWordChar(code_[nameEnd])) ++nameEnd;
        // Without a marker name this is no heredoc, and the two characters are passed like other
        // code.
        if (nameEnd == name) {
            at_ += 2;
            return true;
        }
        const std::string_view marker = code_.substr(name, nameEnd - name);
        at_ = nameEnd;
        skipLineInText();
        while (at_ < code_.size()) {
            std::size_t feed = code_.find('\n', at_);
            std::string_view line = code_.substr(
                at_, feed == std::string_view::npos ? std::string_view::npos : feed - at_);
            // Surrounding white space is ignored for both forms, so an indented marker closes
            // `<<EOT` too. A line with more than the marker remains text.
            if (pyStrip(std::string(line)) == marker) {
                // The marker's line closes the heredoc; what follows it is code again.
                at_ = feed == std::string_view::npos ? code_.size() : feed;
                return true;
            }
            skipLineInText();
        }
        return false;
    }

    std::string_view code_;
    std::size_t at_ = 0;
    std::vector<Level> stack_;
    std::vector<Line> lines_;
};

// The line without its line feed. A start equal to code.size(), as after a final line feed, gives
// an empty line; a larger one would make substr throw.
std::string_view lineAt(std::string_view code, std::size_t start) {
    std::size_t feed = code.find('\n', start);
    return code.substr(start,
                       feed == std::string_view::npos ? std::string_view::npos : feed - start);
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
    return at;
}

// `kind "label" label {` at the start of a line: the kind and labels, or none.
std::optional<Definition> header(std::string_view line) {
    Definition definition;
    std::size_t at = skipSpaces(line, 0);
    std::size_t word = at;
    while (at < line.size() && isWordChar(line[at])) ++at;
    if (at == word) return std::nullopt;
    definition.kind = std::string(line.substr(word, at - word));
    while (true) {
        at = skipSpaces(line, at);
        // The brace must stand on the header's own line; a header that ends before it yields none.
        if (at >= line.size()) return std::nullopt;
        if (line[at] == '{') return definition;
        if (line[at] == '"') {
            std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) return std::nullopt;
            definition.labels.emplace_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
        } else if (isWordChar(line[at])) {
            std::size_t begin = at;
            while (at < line.size() && isWordChar(line[at])) ++at;
            definition.labels.emplace_back(line.substr(begin, at - begin));
        } else {
            // An attribute such as `x = {` ends up here at the `=`, so it is not taken for a
            // block.
            return std::nullopt;
        }
    }
}

// The name an attribute or nested block line starts with (`name =`, `name {`, `name "x" {`).
std::optional<std::string> memberName(std::string_view line) {
    std::size_t at = skipSpaces(line, 0);
    std::size_t begin = at;
    while (at < line.size() && isWordChar(line[at])) ++at;
    if (at == begin) return std::nullopt;
    std::size_t next = skipSpaces(line, at);
    // `ami = "x"` gives ami, while `a.b = 1` gives none because a dot follows the word. A lone
    // closing brace has no word at all.
    if (next >= line.size() || (line[next] != '=' && line[next] != '{' && line[next] != '"'))
        return std::nullopt;
    return std::string(line.substr(begin, at - begin));
}

// A provider's alias tells two configurations of one provider apart.
std::optional<std::string> aliasValue(std::string_view line) {
    // An empty optional also differs from "alias", so lines without a member name leave here too.
    if (memberName(line) != "alias") return std::nullopt;
    std::size_t open = line.find('"');
    std::size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

std::string collapsedSpace(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // A gap is only noted here and written before the next visible character, so leading
            // and trailing space vanish: "  a \n b " becomes "a b".
            space = !out.empty();
        } else {
            if (space) out += ' ';
            space = false;
            out += c;
        }
    }
    return out;
}

// Blocks that configure one thing in parts: a later block may add to them, and a repeat of the
// same part is what terraform refuses.
bool isPartwise(const Definition& d) {
    return d.labels.empty() && (d.kind == "locals" || d.kind == "terraform");
}

// What identifies a definition across blocks.
std::string identity(const Definition& d, std::string_view code) {
    if (isPartwise(d)) return d.kind;
    // Blocks without labels, such as `moved`, have no name to compare, so two are the same only
    // when their text matches apart from spacing. The begin and end offsets must belong to the
    // code passed in.
    if (d.labels.empty())
        return d.kind + '\n' + collapsedSpace(code.substr(d.begin, d.end - d.begin));
    // Joined by line feeds, which a label read from one line cannot contain, so different label
    // lists give different keys: `resource "a" "b"` becomes resource, a, b on three lines.
    std::string key = d.kind;
    for (const std::string& label : d.labels) key += '\n' + label;
    return key;
}

}  // namespace

std::vector<Definition> definitions(std::string_view code) {
    // An empty result, here or for code that does not read, makes withoutRepeats keep that block
    // unchanged and add nothing to what later blocks define.
    if (code.size() > maxCodeBytes) return {};
    std::optional<std::vector<Line>> lines = Scanner(code).lines();
    if (!lines) return {};
    std::vector<Definition> result;
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const Line& line = (*lines)[i];
        if (line.depth != 0) continue;
        // An end of 0 marks a definition still open; the next line at depth 0 closes it, before a
        // new header is added. For "a {\n}\n" the lines start at 0, 4 and 6 with depths 0, 1 and
        // 0, so the block spans 0 to 6, its last line feed included.
        if (!result.empty() && result.back().end == 0) result.back().end = line.start;
        std::optional<Definition> found = header(lineAt(code, line.start));
        if (!found) continue;
        found->begin = line.start;
        result.push_back(std::move(*found));
    }
    // Closes a last block whose text ends without a line feed.
    if (!result.empty() && result.back().end == 0) result.back().end = code.size();
    // Members: the lines one level down inside each definition.
    std::size_t next = 0;
    for (Definition& d : result) {
        while (next < lines->size() && (*lines)[next].start < d.begin) ++next;
        for (std::size_t i = next; i < lines->size() && (*lines)[i].start < d.end; ++i) {
            // Deeper lines belong to nested blocks or maps. The closing brace's line also has
            // depth 1, but memberName rejects it.
            if ((*lines)[i].depth != 1) continue;
            std::string_view text = lineAt(code, (*lines)[i].start);
            if (auto name = memberName(text)) d.members.insert(*name);
            // The alias goes after the header's labels, so identity() separates the configurations
            // while labels.front() remains the provider's name, which usesAwsProvider reads.
            if (d.kind == "provider")
                if (auto alias = aliasValue(text)) d.labels.push_back("alias=" + *alias);
        }
    }
    return result;
}

// Of definitions repeated across blocks the last one stays. Text outside the removed ones,
// comments included, is kept in its place.
std::string withoutRepeats(const std::vector<std::string>& blocks) {
    std::vector<std::vector<Definition>> found;
    for (const std::string& block : blocks) found.push_back(definitions(block));
    // Walking from the last block back: what the blocks after the current one define.
    std::map<std::string, std::set<std::string>> later;  // identity → members defined
    // Filled by index, so the blocks keep their order although the walk runs backwards.
    std::vector<std::string> kept(blocks.size());
    for (std::size_t b = blocks.size(); b-- > 0;) {
        const std::string& code = blocks[b];
        std::string text;
        std::size_t at = 0;
        for (const Definition& d : found[b]) {
            auto repeat = later.find(identity(d, code));
            // A partwise block goes only when later blocks cover all its members: `locals` with a
            // and b stays whole if only a comes later. std::includes needs both ranges sorted.
            bool repeated =
                repeat != later.end() &&
                (!isPartwise(d) || std::includes(repeat->second.begin(), repeat->second.end(),
                                                 d.members.begin(), d.members.end()));
            if (!repeated) continue;
            // Copies the text between removed definitions: with one at 10 to 40, this adds 0 to 10
            // and the append after the loop adds the rest from 40.
            text.append(code, at, d.begin - at);
            at = d.end;
        }
        text.append(code, at);
        kept[b] = std::move(text);
        // Done only after the whole block has been filtered, so a definition repeated within one
        // block stays and terraform sees both. Members add up over blocks: a in one and b in
        // another together cover an earlier a and b.
        for (const Definition& d : found[b]) {
            std::set<std::string>& members = later[identity(d, code)];
            members.insert(d.members.begin(), d.members.end());
        }
    }
    return joined(kept, "\n");
}

}  // namespace kovari::TerraformCode
