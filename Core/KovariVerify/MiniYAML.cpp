// MiniYAML: an indentation-driven reader for one YAML document. Positions in texts are UTF-8 byte
// offsets; every character the rules look at is ASCII, so scanning bytes finds the same places.
#include "KovariVerify/MiniYAML.hpp"

#include <map>
#include <unordered_map>
#include <vector>

#include "KovariKit/Text.hpp"

namespace kovari::MiniYAML {
namespace {

// Thrown wherever the text cannot be read. `load` turns it into an empty result for the whole
// document; `keySplit` catches it earlier, where it only means that a line has no usable key.
struct Failure {};

// The nodes a copy of the value costs: one per node, and one per 64 bytes of keys and texts.
std::size_t copyCost(const YAMLValue& value) {
    // Each division rounds down on its own: a text of 130 bytes costs 1 + 2 = 3, and a key of 63
    // bytes adds nothing.
    std::size_t cost = 1 + value.text().size() / 64;
    if (const auto* pairs = value.pairs())
        for (const auto& [key, item] : *pairs) cost += key.size() / 64 + copyCost(item);
    if (const auto* items = value.items())
        for (const YAMLValue& item : *items) cost += copyCost(item);
    return cost;
}

// One source line with its leading spaces taken off and counted. The parser may rewrite a line in
// place, when the rest of a dash line or of a "---" line has to be read as a line of its own.
struct Line {
    int indent = 0;
    std::string text;
};

// The dash must stand alone or be followed by a space, so "-5" and "---" are not list items.
bool isDashLine(std::string_view text) {
    return text == "-" || text.starts_with("- ");
}

std::string stripped(std::string_view text) {
    return pyStrip(text);
}

bool isBlankOrComment(const Line& line) {
    std::string text = stripped(line.text);
    return text.empty() || text.starts_with('#');
}

// The text before a comment, stripped.
std::string stripComment(std::string_view text) {
    char quote = 0;
    // A quote character opens a quoted part only at the start or after a space, bracket, comma or
    // colon, so the apostrophe in "it's" does not hide a later comment.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char before = i > 0 ? text[i - 1] : 0;
        if (quote != 0) {
            if (quote == '"' && c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if ((c == '"' || c == '\'') && (i == 0 || before == ' ' || before == '[' ||
                                               before == '{' || before == ',' || before == ':')) {
            quote = c;
        } else if (c == '#' && (i == 0 || before == ' ' || before == '\t')) {
            // A '#' starts a comment only at the start or after white space: "a#b" stays whole,
            // while "a #b" gives "a".
            return stripped(text.substr(0, i));
        }
    }
    return stripped(text);
}

// The index of the quote closing the one at `start`, or none. Scanning may resume at `from`.
std::optional<std::size_t> quotedEnd(std::string_view text, std::size_t start,
                                     std::size_t* resume = nullptr) {
    // The character at `start` must be the opening quote. The resume offset lets a caller that
    // keeps appending lines go on where the last scan stopped instead of starting over.
    const char quote = text[start];
    std::size_t i = resume && *resume > start ? *resume : start + 1;
    while (i < text.size()) {
        char c = text[i];
        if (quote == '"' && c == '\\') {
            // Jumps over the escaped character, so \" does not close the text. After a backslash
            // at the very end the index lies one past the end, and the resumed scan then skips the
            // first character appended.
            i += 2;
            continue;
        }
        if (c == quote) {
            // Inside single quotes a doubled quote stands for one quote and does not close the
            // text.
            if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                i += 2;
                continue;
            }
            return i;
        }
        ++i;
    }
    if (resume) *resume = i;
    return std::nullopt;
}

// Returns -1 for a character that is not a hex digit, which makes the escape fail.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The content of a quoted scalar (opening and closing quote included in `text`).
std::string unquote(std::string_view text) {
    // A lone quote character has no closing partner, and the length computed below would wrap
    // around.
    if (pyCount(text) < 2) throw Failure{};
    std::string_view content = text.substr(1, text.size() - 2);
    // Single quotes know no backslash escapes; only the doubled quote is replaced.
    if (text.front() == '\'') return replacedAll(content, "''", "'");
    std::string out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= content.size()) {
            out += '\\';
            break;
        }
        char e = content[++i];
        // An escape without a case here, such as \q, fails rather than being passed through.
        switch (e) {
            case 't':
            case '\t':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            case ' ':
            case '"':
            case '/':
            case '\\':
                out += e;
                break;
            case 'x':
            case 'u':
            case 'U': {
                // For \x41 two digits are read: 4 * 16 + 1 = 65, the letter A. Eight digits still
                // fit the 32-bit value, so the sum cannot overflow before the range check.
                std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                // The digits sit at i + 1 to i + digits, so the last of these positions has to lie
                // inside the content.
                if (i + digits >= content.size()) throw Failure{};
                std::uint32_t value = 0;
                for (std::size_t k = 1; k <= digits; ++k) {
                    int h = hexValue(content[i + k]);
                    if (h < 0) throw Failure{};
                    value = value * 16 + static_cast<std::uint32_t>(h);
                }
                // Surrogates and values above the last Unicode code point have no UTF-8 form.
                if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) throw Failure{};
                sys::appendUtf8(out, static_cast<char32_t>(value));
                // Stops on the last digit; the loop's own step moves past it.
                i += digits;
                break;
            }
            default:
                throw Failure{};
        }
    }
    return out;
}

// The key is already unquoted, while the rest may still end in a comment that the reader of the
// value has to remove.
struct KeySplit {
    std::string key;
    std::string rest;
};

// Decides whether a line is a mapping entry, and thereby drives the block reader: `readNode` and
// `sequence` choose the node type by it, `mapping` requires it, and a plain scalar running over
// several lines ends at the first line that has a key.
std::optional<KeySplit> keySplit(std::string_view text) {
    if (text.empty() || text.starts_with('#') || text.starts_with('[') || text.starts_with('{') ||
        isDashLine(text) || pyCount(text) == 1)
        return std::nullopt;
    if (text.front() == '"' || text.front() == '\'') {
        auto close = quotedEnd(text, 0);
        if (!close) return std::nullopt;
        std::size_t i = *close + 1;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        // As with plain keys, the colon must end the line or be followed by a space; "\"a\":b" is
        // therefore not an entry.
        if (i + 1 < text.size() && text[i + 1] != ' ') return std::nullopt;
        try {
            return KeySplit{unquote(text.substr(0, *close + 1)), stripped(text.substr(i + 1))};
        } catch (const Failure&) {
            return std::nullopt;
        }
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        // From here on the line is a comment, and a colon inside it must not make a key.
        if (text[i] == '#' && text[i - 1] == ' ') return std::nullopt;
        if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\t')) {
            std::string key = stripped(text.substr(0, i));
            if (key.empty()) return std::nullopt;
            return KeySplit{std::move(key), stripped(text.substr(i + 1))};
        }
    }
    return std::nullopt;
}

// Open brackets minus closed ones outside quotes; resumable so joining long flows stays linear.
struct FlowDepth {
    long depth = 0;
    // Kept between calls, so a quoted text running over several lines goes on hiding its brackets.
    char quote = 0;
    void feed(std::string_view text) {
        for (char c : text) {
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                --depth;
            }
        }
    }
};

// One flow collection ("[…]" or "{…}") read from a position.
class Flow {
public:
    explicit Flow(std::string text) : text_(std::move(text)) {}

    // Reads one value and leaves the position just behind it. The depth comes from the block
    // parser and grows with each bracket, so block and flow nesting share one bound.
    YAMLValue parse(int depth) {
        space();
        if (atEnd()) throw Failure{};
        char c = text_[pos_];
        if (c == '[' || c == '{') {
            if (depth >= maxDepth) throw Failure{};
            return c == '[' ? parseList(depth + 1) : parseMap(depth + 1);
        }
        if (c == '"' || c == '\'') {
            auto close = quotedEnd(text_, pos_);
            if (!close) throw Failure{};
            // Quoted text becomes a string directly and never goes through `resolve`, which only
            // plain text does.
            YAMLValue value = YAMLValue::string(unquote(text_.substr(pos_, *close + 1 - pos_)));
            pos_ = *close + 1;
            return value;
        }
        std::size_t end = pos_;
        while (end < text_.size() && !endsPlain(end)) ++end;
        std::string run = stripped(text_.substr(pos_, end - pos_));
        pos_ = end;
        // Nothing before the next separator means null: in "[a, , b]" the second item is null, and
        // the position stays on the comma for the caller.
        return run.empty() ? YAMLValue::null() : resolve(run);
    }

    void space() {
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    // Only spaces may follow the value.
    bool onlySpacesLeft() {
        while (!atEnd() && text_[pos_] == ' ') ++pos_;
        return atEnd();
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }

    bool endsPlain(std::size_t i) const {
        char c = text_[i];
        if (c == ']' || c == '}' || c == ',') return true;
        if (c != ':') return false;
        if (i + 1 >= text_.size()) return true;
        char next = text_[i + 1];
        return next == ' ' || next == ',' || next == ']' || next == '}';
    }

    // Expects the position on the opening bracket. A comma before the closing bracket adds no
    // item: "[a,]" has one.
    YAMLValue parseList(int depth) {
        ++pos_;
        std::vector<YAMLValue> items;
        while (true) {
            space();
            if (atEnd()) throw Failure{};
            if (text_[pos_] == ']') {
                ++pos_;
                return YAMLValue::list(std::move(items));
            }
            YAMLValue item = parse(depth);
            space();
            // A pair inside a list becomes a map of its own: "[a: 1]" is a list holding one map
            // with key a.
            if (!atEnd() && text_[pos_] == ':') {
                ++pos_;
                YAMLValue value = parse(depth);
                std::string key = item.kind() == YAMLValue::Kind::string ? item.text() : "";
                item = YAMLValue::map({{std::move(key), std::move(value)}});
            }
            items.push_back(std::move(item));
            space();
            if (atEnd()) throw Failure{};
            // Leaves the bracket for the top of the loop, the one place that consumes it and
            // returns.
            if (text_[pos_] == ']') continue;
            if (text_[pos_] != ',') throw Failure{};
            ++pos_;
        }
    }

    YAMLValue parseMap(int depth) {
        ++pos_;
        space();
        if (atEnd()) throw Failure{};
        std::vector<YAMLValue::Pair> pairs;
        std::unordered_map<std::string, std::size_t> position;  // keeps repeated keys linear
        // On each turn the position must be on a character that is neither a space nor past the
        // end, since the bracket test reads it unchecked. The space skipping and end checks before
        // the loop and after each comma see to that.
        while (true) {
            if (text_[pos_] == '}') {
                ++pos_;
                return YAMLValue::map(std::move(pairs));
            }
            YAMLValue key = parse(depth);
            space();
            YAMLValue value;
            if (!atEnd() && text_[pos_] == ':') {
                ++pos_;
                space();
                // "{a}" and "{a: }" are both accepted; the value then keeps its default.
                if (!atEnd() && text_[pos_] != ',' && text_[pos_] != '}') value = parse(depth);
            }
            bool scalarKey =
                key.kind() == YAMLValue::Kind::string || key.kind() == YAMLValue::Kind::other;
            std::string keyText = scalarKey ? key.text() : "";
            // A repeated key keeps its first place and takes the last value: {a: 1, b: 2, a: 3}
            // gives a: 3, b: 2.
            auto [at, inserted] = position.emplace(keyText, pairs.size());
            if (inserted)
                pairs.emplace_back(std::move(keyText), std::move(value));
            else
                pairs[at->second].second = std::move(value);
            space();
            if (atEnd()) throw Failure{};
            if (text_[pos_] == '}') continue;
            if (text_[pos_] != ',') throw Failure{};
            ++pos_;
            space();
            if (atEnd()) throw Failure{};
        }
    }

    std::string text_;
    std::size_t pos_ = 0;
};

// Recursive reader over the lines with one shared cursor. Each reading method consumes the lines
// of its node and leaves the cursor on the first line that is not part of it, where the caller
// decides by indentation whether to go on. An instance reads one document, as cursor, anchors and
// copy count are not reset.
class Parser {
public:
    explicit Parser(std::string_view text) {
        for (const std::string& raw : pyLines(text)) {
            // Only spaces count as indentation. A tab stays in the text, and `document` rejects it
            // at the start of the first content line.
            std::size_t indent = 0;
            while (indent < raw.size() && raw[indent] == ' ') ++indent;
            lines_.push_back({static_cast<int>(indent), raw.substr(indent)});
        }
    }

    YAMLValue document() {
        skipBlank();
        if (!atEnd() && current().indent == 0 &&
            (current().text == "---" || current().text.starts_with("--- "))) {
            // Content behind the marker, as in "--- [a, b]", replaces the line's text and is read
            // as the first line; a bare or commented marker is skipped.
            std::string rest = stripped(std::string_view(current().text).substr(3));
            if (rest.empty() || rest.starts_with('#'))
                ++pos_;
            else
                current().text = rest;
        }
        skipBlank();
        if (atEnd()) return YAMLValue::null();
        if (current().text.starts_with('\t')) throw Failure{};
        YAMLValue root = node(current().indent);
        skipBlank();
        // The root must have used up all content. Left-over lines fail, except from an end marker
        // on, and what follows that marker is not read.
        if (!atEnd() && !atEndMarker()) throw Failure{};
        return root;
    }

private:
    bool atEnd() const { return pos_ >= lines_.size(); }
    // The document's end marker "..." at indent 0; a mapping stops there too, so the marker
    // ends a document whose root is a mapping instead of reading as a line without a key.
    bool atEndMarker() const {
        // Reads the current line unchecked, so callers test `atEnd` first.
        const Line& line = lines_[pos_];
        return line.indent == 0 && (line.text == "..." || line.text.starts_with("... "));
    }
    Line& current() { return lines_[pos_]; }

    void skipBlank() {
        while (!atEnd() && isBlankOrComment(current())) ++pos_;
    }

    // Bounds the recursion, which would otherwise follow the nesting of the input down the stack.
    // A failure skips the decrement, which does no harm because it ends the whole parse.
    YAMLValue node(int parent) {
        if (++depth_ > maxDepth) throw Failure{};
        YAMLValue result = readNode(parent);
        --depth_;
        return result;
    }

    // The form of the line picks the reader: dash, key, or else a scalar or flow value.
    YAMLValue readNode(int parent) {
        skipBlank();
        if (atEnd()) return YAMLValue::null();
        const Line& line = current();
        if (isDashLine(line.text)) return sequence(line.indent);
        if (keySplit(line.text)) return mapping(line.indent);
        std::string text = line.text;
        int at = line.indent;
        ++pos_;
        // Callers pass the indent of the node's own first line. One less is handed on because
        // further lines at that same indent still belong to the scalar: at indent 2 the bound is
        // 1, so a next line at 2 is joined.
        return value(text, parent - 1, at);
    }

    // Collects the items whose dash stands exactly at indent n; a line at another indent or
    // without a dash ends the list.
    YAMLValue sequence(int n) {
        std::vector<YAMLValue> items;
        while (true) {
            skipBlank();
            if (atEnd() || current().indent != n || !isDashLine(current().text)) break;
            std::string_view afterDash = std::string_view(current().text).substr(1);
            std::size_t k = 0;
            while (k < afterDash.size() && afterDash[k] == ' ') ++k;
            std::string rest(afterDash.substr(k));
            YAMLValue item;
            if (stripComment(rest).empty()) {
                ++pos_;
                skipBlank();
                // After a bare dash the item is the deeper block below. If the next line is not
                // deeper, the item keeps its default value.
                if (!atEnd() && current().indent > n) item = node(current().indent);
            } else {
                // The column where the item's content starts. For "  - name: x", n is 2 and k is
                // 1, giving 4, so a following "    image: y" at indent 4 lands in the same mapping
                // as name.
                int itemIndent = n + 1 + static_cast<int>(k);
                // The line is rewritten without its dash and not consumed, so that `node` can read
                // it as an ordinary first line at the new indent.
                current() = {itemIndent, rest};
                if (keySplit(rest) || isDashLine(rest)) {
                    item = node(itemIndent);
                } else if (rest.starts_with('|') || rest.starts_with('>')) {
                    ++pos_;
                    item = blockScalar(rest, n);
                } else {
                    ++pos_;
                    // Further lines of the value need only be deeper than the dash, not as deep as
                    // the item's text.
                    item = value(rest, n, itemIndent);
                }
            }
            items.push_back(std::move(item));
        }
        return YAMLValue::list(std::move(items));
    }

    // Reads the entries at indent n. Merged and own entries are collected apart, because own keys
    // win wherever the "<<" line stands.
    YAMLValue mapping(int n) {
        std::vector<YAMLValue::Pair> own;
        std::vector<YAMLValue::Pair> merged;
        while (true) {
            skipBlank();
            if (atEnd() || current().indent != n || isDashLine(current().text) || atEndMarker())
                break;
            auto split = keySplit(current().text);
            if (!split) throw Failure{};
            ++pos_;
            YAMLValue item;
            if (!stripComment(split->rest).empty()) {
                item = value(split->rest, n, n);
            } else {
                skipBlank();
                if (atEnd())
                    item = YAMLValue::null();
                else if (current().indent > n)
                    item = node(current().indent);
                else if (current().indent == n && isDashLine(current().text))
                    item = sequence(n);
            }
            if (split->key == "<<") {
                // Charged before the copying starts, in addition to what an alias has already cost
                // when it was read.
                charge(copyCost(item));
                std::vector<YAMLValue> sources =
                    item.items() ? *item.items() : std::vector<YAMLValue>{item};
                // The last source goes in first, since later entries overwrite earlier ones: with
                // [*a, *b] a key found in both ends up with the value from a.
                for (auto it = sources.rbegin(); it != sources.rend(); ++it)
                    if (const auto* pairs = it->pairs())
                        merged.insert(merged.end(), pairs->begin(), pairs->end());
            } else {
                own.emplace_back(std::move(split->key), std::move(item));
            }
        }
        std::vector<YAMLValue::Pair> result;
        std::map<std::string, std::size_t> position;
        // Merged entries come first and own ones after, each replacing the value at the key's
        // first place. Merged x: 1 with own x: 2 and y: 3 gives x: 2, y: 3.
        for (auto* list : {&merged, &own})
            for (auto& [key, value] : *list) {
                auto [it, inserted] = position.emplace(key, result.size());
                if (inserted)
                    result.emplace_back(key, std::move(value));
                else
                    result[it->second].second = std::move(value);
            }
        return YAMLValue::map(std::move(result));
    }

    // The text up to the first Python white space, and the stripped rest.
    static std::pair<std::string, std::string> cutAtSpace(std::string_view text) {
        // Decodes whole characters, so white space outside ASCII also ends the word; the index
        // stays at the start of that character.
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t next = i;
            if (pyIsSpace(sys::decodeUtf8(text, next))) break;
            i = next;
        }
        return {std::string(text.substr(0, i)), stripped(text.substr(i))};
    }

    // Reads what follows a key or dash, whose line is already consumed. Further lines must be
    // indented deeper than `parent`; `at` is the value's own indent, by which a plain scalar tells
    // a new list item from text.
    YAMLValue value(std::string_view text, int parent, int at) {
        std::string t = stripped(text);
        std::optional<std::string> anchor;
        if (t.starts_with('&')) {
            auto [name, rest] = cutAtSpace(std::string_view(t).substr(1));
            anchor = name;
            t = rest;
            // An anchor with nothing behind it names the block on the following, deeper lines.
            if (stripComment(t).empty()) {
                skipBlank();
                YAMLValue result;
                if (!atEnd() && current().indent > parent) result = node(current().indent);
                store(*anchor, result);
                return result;
            }
        }
        // A tag is dropped without effect: "!!str 5" is read just like a plain 5.
        if (t.starts_with('!')) t = cutAtSpace(t).second;
        YAMLValue result = scalarOrCollection(t, parent, at);
        // Stored only after the value is complete, so an alias inside it cannot refer to the value
        // being read.
        if (anchor) store(*anchor, result);
        return result;
    }

    YAMLValue scalarOrCollection(std::string t, int parent, int at) {
        if (t.starts_with('*')) {
            std::string name = stripComment(t).substr(1);
            auto it = anchors_.find(name);
            if (it == anchors_.end()) throw Failure{};
            // Every use pays the full cost of the stored value, so aliases inside anchored values
            // count at their expanded size.
            charge(it->second.cost);
            return it->second.value;
        }
        if (t.starts_with('|') || t.starts_with('>')) return blockScalar(t, parent);
        if (t.starts_with('[') || t.starts_with('{')) return flow(std::move(t));
        if (t.starts_with('"') || t.starts_with('\'')) return quoted(std::move(t));
        std::vector<std::string> parts = {stripComment(t)};
        while (!atEnd()) {
            const Line& line = current();
            std::string s = stripped(line.text);
            // The scalar ends at a line that is not deeper than the parent, is blank, is a comment
            // or holds a key. A dash line ends it only up to the value's own indent; further in,
            // it is text. "a: one" followed by "  two" gives "one two".
            if (line.indent <= parent || s.empty() || s.starts_with('#') || keySplit(line.text) ||
                (line.text.starts_with("- ") && line.indent <= at))
                break;
            parts.push_back(stripComment(line.text));
            ++pos_;
        }
        return resolve(joined(parts, " "));
    }

    YAMLValue flow(std::string t) {
        FlowDepth depth;
        depth.feed(t);
        // Joins lines until the brackets balance. If the text runs out first, the flow reader
        // meets the end inside a collection and fails.
        while (depth.depth >= 1 && !atEnd()) {
            std::string next = " " + stripped(current().text);
            depth.feed(next);
            t += next;
            ++pos_;
        }
        Flow reader(stripComment(t));
        YAMLValue result = reader.parse(depth_);
        // Text behind the closing bracket, as in "[a] b", makes the document unreadable.
        if (!reader.onlySpacesLeft()) throw Failure{};
        return result;
    }

    YAMLValue quoted(std::string t) {
        std::size_t resume = 0;
        std::optional<std::size_t> close = quotedEnd(t, 0, &resume);
        // Folds the lines of a quoted text: a line break becomes a space and a blank line a
        // newline. The lines "a, blank, b" inside the quotes give a, newline, b, because no space
        // is added after a newline.
        while (!close && !atEnd()) {
            std::string next = stripped(current().text);
            if (next.empty())
                t += "\n";
            else if (t.ends_with('\n'))
                t += next;
            else
                t += " " + next;
            ++pos_;
            close = quotedEnd(t, 0, &resume);
        }
        if (!close) throw Failure{};
        // Only a comment may follow the closing quote.
        if (!stripComment(std::string_view(t).substr(*close + 1)).empty()) throw Failure{};
        return YAMLValue::string(unquote(std::string_view(t).substr(0, *close + 1)));
    }

    // The header line must already be consumed. The header may carry a chomping sign and an
    // indentation digit in either order; another character fails.
    YAMLValue blockScalar(std::string_view header, int parent) {
        std::string h = stripComment(header);
        const bool folded = h.starts_with('>');
        enum class Chomp { clip, strip, keep } chomp = Chomp::clip;
        std::optional<int> indentation;
        for (char c : std::string_view(h).substr(1)) {
            if (c == '-')
                chomp = Chomp::strip;
            else if (c == '+')
                chomp = Chomp::keep;
            else if (c >= '0' && c <= '9')
                indentation = parent + (c - '0');
            else
                throw Failure{};
        }
        std::vector<std::string> content;
        while (!atEnd()) {
            const Line& line = current();
            if (!stripped(line.text).empty()) {
                // Without a digit the first line with text sets the indentation, and it must be
                // deeper than the parent. After that a shallower line ends the block.
                if ((!indentation && line.indent <= parent) ||
                    (indentation && line.indent < *indentation))
                    break;
                if (!indentation) indentation = line.indent;
                // Deeper lines keep their extra spaces: with indentation 2 a line at 4 gets two
                // back. The difference cannot be negative, as shallower lines have left the loop.
                content.push_back(std::string(line.indent - *indentation, ' ') + line.text);
            } else {
                int spaces = indentation ? std::max(0, line.indent - *indentation) : 0;
                content.push_back(std::string(spaces, ' '));
            }
            ++pos_;
        }
        // Blank lines at the end are taken off and counted, because the chomping sign alone
        // decides what becomes of them.
        std::size_t trailing = 0;
        while (!content.empty() && stripped(content.back()).empty()) {
            content.pop_back();
            ++trailing;
        }
        std::string text = folded ? fold(content) : joined(content, "\n");
        // For the text "a" followed by two blank lines, clip gives one newline, strip none, and
        // keep three: the line's own and one for each blank line.
        if (!content.empty()) {
            if (chomp == Chomp::clip) text += "\n";
            if (chomp == Chomp::keep) text += std::string(trailing + 1, '\n');
        } else if (chomp == Chomp::keep) {
            text += std::string(trailing, '\n');
        }
        return YAMLValue::string(std::move(text));
    }

    // Joins neighbouring normal lines with a space, turns blank lines into newlines, and keeps the
    // breaks around lines that start with white space. The lines a, b, blank, c give "a b", a
    // newline, then "c".
    static std::string fold(const std::vector<std::string>& lines) {
        enum class Kind { start, empty, normal, more };
        std::string text;
        Kind previous = Kind::start;
        Kind lastNonEmpty = Kind::start;
        for (const std::string& line : lines) {
            Kind kind = line.empty()                                    ? Kind::empty
                        : (line.front() == ' ' || line.front() == '\t') ? Kind::more
                                                                        : Kind::normal;
            if (previous == Kind::start) {
                text = line;
            } else if (kind == Kind::empty) {
                text += "\n";
            } else if (kind == Kind::more) {
                text += "\n" + line;
            } else if (previous == Kind::normal) {
                text += " " + line;
            } else if (previous == Kind::more) {
                text += "\n" + line;
            } else {
                // The break after a more indented line is kept even across blank lines, so it is
                // added here on top of the newline each blank line gave.
                if (lastNonEmpty == Kind::more) text += "\n";
                text += line;
            }
            previous = kind;
            if (kind != Kind::empty) lastNonEmpty = kind;
        }
        return text;
    }

    // Counts a copy against the document's bound.
    void charge(std::size_t cost) {
        // The sum only grows and covers stored anchors, aliases and merges of the whole document.
        // Without a bound, anchors that each use the previous one ten times would grow tenfold
        // with every level.
        copied_ += cost;
        if (copied_ > maxCopiedNodes) throw Failure{};
    }

    void store(const std::string& name, const YAMLValue& value) {
        const std::size_t cost = copyCost(value);
        charge(cost);
        // A name used again replaces the earlier value, so an alias gets the latest one before it.
        // The cost is kept to spare a new walk through the value at each use.
        anchors_[name] = {value, cost};
    }

    struct Anchored {
        YAMLValue value;
        std::size_t cost = 0;
    };

    std::vector<Line> lines_;
    std::size_t pos_ = 0;
    std::map<std::string, Anchored> anchors_;
    // Current nesting of block nodes; flow collections start counting from it.
    int depth_ = 0;
    std::size_t copied_ = 0;
};

}  // namespace

// Empty or comment-only text gives a null value, whereas no value at all means that the text could
// not be read.
std::optional<YAMLValue> load(std::string_view text) {
    try {
        Parser parser(text);
        return parser.document();
    } catch (const Failure&) {
        return std::nullopt;
    }
}

}  // namespace kovari::MiniYAML
