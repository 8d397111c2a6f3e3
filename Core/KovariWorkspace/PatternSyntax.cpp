/*
 * Turns a regular expression into a tree of PatternNode values, and works out from such a tree a
 * piece of plain text that the matches have in common. PatternReader is a recursive-descent
 * reader: alternation reads sequences, a sequence reads atoms with their repeats, and a group
 * leads back to alternation, all moving one shared offset forward. Constructs it does not read
 * make the result empty instead of giving a partial tree. The second half walks the finished tree
 * from the leaves up, passing MatchTexts values that hold either the full list of matched texts or
 * one text they share. A leading "(?i)" has to be taken off before parsing, since the reader
 * refuses it.
 */
#include "KovariWorkspace/PatternSyntax.hpp"

#include <unicode/uniset.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <set>

#include "KovariKit/Text.hpp"

namespace kovari::workspace {

namespace {

using SyntaxKind = PatternNode::Kind;

// The classes \d, \w and \s as the matcher defines them (Unicode digits; letters, marks, digits,
// connectors and the two joiners; white space).
const icu::UnicodeSet& escapeClassSet(char letter) {
    // Each set is built once, on first use, and frozen, so later calls share it and can read it
    // from several threads.
    static const auto make = [](const char16_t* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet set(icu::UnicodeString(pattern), status);
        set.freeze();
        return set;
    };
    static const icu::UnicodeSet digits = make(u"[\\p{Nd}]");
    static const icu::UnicodeSet word =
        make(u"[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\u200c\\u200d]");
    static const icu::UnicodeSet space = make(u"[\\p{WhiteSpace}]");
    // Any letter other than 'd' and 'w' gets the white space set, so callers have to pass the
    // lower-case class letter.
    return letter == 'd' ? digits : letter == 'w' ? word : space;
}

// The pairs are inclusive at both ends, ascending and without overlap, as ICU keeps them: [xa-c]
// gives (a, c) and (x, x).
std::vector<std::pair<char32_t, char32_t>> setRanges(const icu::UnicodeSet& set) {
    std::vector<std::pair<char32_t, char32_t>> out;
    for (std::int32_t i = 0; i < set.getRangeCount(); ++i) {
        out.emplace_back(static_cast<char32_t>(set.getRangeStart(i)),
                         static_cast<char32_t>(set.getRangeEnd(i)));
    }
    return out;
}

bool isAsciiLetterOrDigit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The control character a letter escape stands for (\t \n \r \f \e \a); none for other letters.
std::optional<char32_t> escapedControl(char32_t letter) {
    switch (letter) {
        case 't':
            return U'\t';
        case 'n':
            return U'\n';
        case 'r':
            return U'\r';
        case 'f':
            return U'\f';
        case 'e':
            return 0x1B;
        case 'a':
            return 0x07;
        default:
            return std::nullopt;
    }
}

// What follows a backslash: a character, a class (\d \D \w \W \s \S) or, outside a bracket
// class, a word boundary.
struct PatternEscape {
    // Decides which of the fields below count: character for a single character, set for a class,
    // negated for a class or a boundary.
    enum class What { character, set, boundary } what = What::character;
    char32_t character = 0;
    // Already complemented for \D, \W and \S, so it holds the characters that really match;
    // negated then only records how the class was written.
    icu::UnicodeSet set;
    bool negated = false;
};

PatternNode nodeOf(SyntaxKind kind, bool negated = false) {
    PatternNode node;
    node.kind = kind;
    node.negated = negated;
    return node;
}

PatternNode characterNode(char32_t c) {
    PatternNode node = nodeOf(SyntaxKind::character);
    node.character = c;
    return node;
}

// Reads the pattern left to right; any construct it does not know makes the whole read fail.
class PatternReader {
public:
    explicit PatternReader(std::string_view pattern) : text_(pattern) {}

    // An unmatched ')' ends the outermost alternation early, so "a)b" stops at offset 1 of 3 and
    // is refused by the offset check.
    std::optional<PatternNode> read() {
        auto root = alternation(0);
        if (!root || at_ != text_.size()) return std::nullopt;
        return root;
    }

private:
    bool atEnd() const { return at_ >= text_.size(); }
    // Gives one byte, and '\0' at the end. A NUL inside the pattern looks the same, so loops test
    // atEnd() as well. Syntax characters are ASCII and cannot be mistaken for a byte of a longer
    // UTF-8 character.
    char peek() const { return atEnd() ? '\0' : text_[at_]; }

    // The next whole character (UTF-8); none at a broken sequence.
    std::optional<char32_t> character() {
        // Needs at least one unread byte, because U8_NEXT reads before it looks at the length;
        // callers check for the end first.
        auto at = static_cast<std::int32_t>(at_);
        UChar32 c = 0;
        U8_NEXT(text_.data(), at, static_cast<std::int32_t>(text_.size()), c);
        if (c < 0) return std::nullopt;
        // The offset moves only after a whole character was decoded.
        at_ = static_cast<std::size_t>(at);
        return static_cast<char32_t>(c);
    }

    // Expects the offset on the backslash and leaves it after the escape. inSet tells that the
    // escape stands in a bracket class, where \b and \B are refused.
    std::optional<PatternEscape> escape(bool inSet) {
        ++at_;  // the backslash
        if (atEnd()) return std::nullopt;
        const auto c = character();
        if (!c) return std::nullopt;
        PatternEscape e;
        switch (*c) {
            case 'd':
            case 'D':
            case 'w':
            case 'W':
            case 's':
            case 'S':
                // Setting bit 0x20 turns the upper-case letter into the lower-case one that
                // escapeClassSet expects: 'D' (0x44) becomes 'd' (0x64).
                e.what = PatternEscape::What::set;
                // Added to a set of its own: a copy of a frozen set stays frozen and unchanged.
                e.set.addAll(escapeClassSet(static_cast<char>(*c | 0x20)));
                e.negated = *c == 'D' || *c == 'W' || *c == 'S';
                if (e.negated) e.set.complement();
                return e;
            case 'b':
            case 'B':
                if (inSet) return std::nullopt;
                e.what = PatternEscape::What::boundary;
                e.negated = *c == 'B';
                return e;
            default: {
                // Any other letter or digit has a meaning of its own; the rest stand for
                // themselves.
                const auto control = escapedControl(*c);
                // So \. and \- give the plain character and \t gives a tab, while \p, \x, \Q or \1
                // make the read fail rather than be taken for a letter or digit.
                if (!control && isAsciiLetterOrDigit(*c)) return std::nullopt;
                e.character = control.value_or(*c);
                return e;
            }
        }
    }

    std::optional<PatternNode> alternation(int depth) {
        // Depth grows by one per open group. The limit bounds the recursion here and also that of
        // matchTexts, which follows the same tree.
        if (depth > maxPatternDepth) return std::nullopt;
        PatternNode node = nodeOf(SyntaxKind::alternation);
        for (;;) {
            auto part = sequence(depth);
            if (!part) return std::nullopt;
            node.children.push_back(std::move(*part));
            if (peek() != '|') break;
            ++at_;
        }
        // A single branch is returned without a wrapper, and sequence does the same, so "(a)"
        // becomes a bare character node and the group leaves no trace.
        if (node.children.size() == 1) return std::move(node.children.front());
        return node;
    }

    // May return a sequence without children: the right side of "a|" or the inside of "()" matches
    // the empty text.
    std::optional<PatternNode> sequence(int depth) {
        PatternNode node = nodeOf(SyntaxKind::sequence);
        while (!atEnd() && peek() != '|' && peek() != ')') {
            auto item = atom(depth);
            if (!item) return std::nullopt;
            auto repeated = repeats(std::move(*item));
            if (!repeated) return std::nullopt;
            node.children.push_back(std::move(*repeated));
        }
        if (node.children.size() == 1) return std::move(node.children.front());
        return node;
    }

    // Called with at least one byte left and never on '|' or ')', which end the loop in sequence.
    // A ']' outside a class falls to the default and stands for itself.
    std::optional<PatternNode> atom(int depth) {
        const char c = peek();
        switch (c) {
            case '(': {
                ++at_;
                if (peek() == '?') {  // only "(?:" is read; lookaround and options are not
                    if (at_ + 1 >= text_.size() || text_[at_ + 1] != ':') return std::nullopt;
                    at_ += 2;
                }
                auto inner = alternation(depth + 1);
                // The inner alternation stops at ')' or at the end of the pattern, so anything but
                // ')' here means the group was not closed.
                if (!inner || peek() != ')') return std::nullopt;
                ++at_;
                return inner;
            }
            case '[':
                return bracket();
            case '.':
                ++at_;
                return nodeOf(SyntaxKind::any);
            case '^':
                ++at_;
                return nodeOf(SyntaxKind::lineStart);
            case '$':
                ++at_;
                return nodeOf(SyntaxKind::lineEnd);
            case '\\': {
                auto e = escape(false);
                if (!e) return std::nullopt;
                if (e->what == PatternEscape::What::boundary)
                    return nodeOf(SyntaxKind::wordBoundary, e->negated);
                if (e->what == PatternEscape::What::set) return setNode(e->set, e->negated);
                return characterNode(e->character);
            }
            case '*':
            case '+':
            case '?':
            case '{':
            case '}':
                return std::nullopt;  // a repeat of nothing, or a brace the matcher refuses
            default: {
                const auto ch = character();
                if (!ch) return std::nullopt;
                return characterNode(*ch);
            }
        }
    }

    // The ranges must be final, with any complement applied; negated is a mark beside them and
    // does not mean they still have to be inverted.
    static PatternNode setNode(const icu::UnicodeSet& set, bool negated) {
        PatternNode node = nodeOf(SyntaxKind::set, negated);
        node.ranges = setRanges(set);
        return node;
    }

    // A bracket class of characters, ranges and class escapes, '^' first to negate; '-' stands
    // for itself first or last. Nested classes, '&&', '--', "[:…:]", '$' and other '^' are
    // not read.
    std::optional<PatternNode> bracket() {
        ++at_;  // '['
        bool negate = false;
        if (peek() == '^') {
            negate = true;
            ++at_;
        }
        // A ']' straight after the opening is refused, not read as a member, so "[]" and "[^]"
        // fail. The ':' check keeps out "[:".
        if (peek() == ']' || peek() == ':') return std::nullopt;
        icu::UnicodeSet set;
        bool first = true;
        bool negatedPart = false;  // \D, \W or \S inside
        while (!atEnd() && peek() != ']') {
            std::optional<char32_t> low;
            const char c = peek();
            if (c == '[' || c == '&' || c == '$' || c == '^') return std::nullopt;
            if (c == '-') {
                // A dash in the middle is ambiguous and refused: "[a-f-z]" fails, while "[a-f-]"
                // and "[-af]" take the dash as a member.
                if (!first && at_ + 1 < text_.size() && text_[at_ + 1] != ']') return std::nullopt;
                ++at_;
                low = U'-';
            } else if (c == '\\') {
                auto e = escape(true);
                if (!e) return std::nullopt;
                if (e->what == PatternEscape::What::set) {
                    set.addAll(e->set);
                    negatedPart = negatedPart || e->negated;
                    // "[\d-z]" is refused because a class cannot start a range, but "[\d-]" goes
                    // on and reads the dash as the last member.
                    if (peek() == '-' && at_ + 1 < text_.size() && text_[at_ + 1] != ']')
                        return std::nullopt;  // a range from a class
                    first = false;
                    continue;
                }
                low = e->character;
            } else {
                low = character();
                if (!low) return std::nullopt;
            }
            first = false;
            // A dash directly before ']' does not open a range; it is left for the next turn of
            // the loop, which adds it as itself.
            if (peek() == '-' && at_ + 1 < text_.size() && text_[at_ + 1] != ']') {
                ++at_;
                auto high = rangeEnd();
                // Equal ends are fine ("[a-a]"), but a reversed range such as "[z-a]" fails the
                // read.
                if (!high || *high < *low) return std::nullopt;
                set.add(static_cast<UChar32>(*low), static_cast<UChar32>(*high));
            } else {
                set.add(static_cast<UChar32>(*low));
            }
        }
        if (atEnd()) return std::nullopt;
        ++at_;  // ']'
        // The complement has to come after all members are in. Class escapes were complemented on
        // their own before, so "[^\D]" ends up as the digits, still marked as negated.
        if (negate) set.complement();
        return setNode(set, negate || negatedPart);
    }

    // Refuses the characters that bracket refuses unescaped, and class escapes, as the end of a
    // range; an escaped character such as \] is accepted.
    std::optional<char32_t> rangeEnd() {
        const char c = peek();
        if (c == '[' || c == '&' || c == '$' || c == '^' || c == '-' || c == ']')
            return std::nullopt;
        if (c != '\\') return character();
        auto e = escape(true);
        if (!e || e->what != PatternEscape::What::character) return std::nullopt;
        return e->character;
    }

    // A number of a repeat's braces; none past the bound.
    std::optional<int> number() {
        int value = 0;
        bool any = false;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + (peek() - '0');
            // Checked after each digit, so a long number is given up at the first digit that
            // passes the bound instead of growing further.
            if (value > maxRepeatBound) return std::nullopt;
            any = true;
            ++at_;
        }
        return any ? std::optional(value) : std::nullopt;
    }

    // The repeat after an atom, if any ("*", "+", "?", "{n}", "{n,}", "{n,m}"), lazy or
    // possessive; a second repeat straight after is not read.
    std::optional<PatternNode> repeats(PatternNode item) {
        // A max of -1 means no upper limit. The defaults are those of '*', and the other forms
        // change what differs: "{3}" gives 3 and 3, "{3,}" gives 3 and -1, "{3,5}" gives 3 and 5.
        int min = 0, max = -1;
        switch (peek()) {
            case '*':
                ++at_;
                break;
            case '+':
                ++at_;
                min = 1;
                break;
            case '?':
                ++at_;
                max = 1;
                break;
            case '{': {
                ++at_;
                auto low = number();
                if (!low) return std::nullopt;
                min = max = *low;
                if (peek() == ',') {
                    ++at_;
                    max = -1;
                    if (peek() != '}') {
                        auto high = number();
                        // With number() returning nothing for missing digits, this refuses "{2,x}"
                        // as well as a reversed "{5,3}"; "{,5}" already failed on its lower bound.
                        if (!high || *high < min) return std::nullopt;
                        max = *high;
                    }
                }
                if (peek() != '}') return std::nullopt;
                ++at_;
                break;
            }
            default:
                return item;
        }
        // Repeats of zero-width items are refused. As a group around one item leaves no node,
        // "(^)*" fails here just like "^*".
        const SyntaxKind k = item.kind;
        if (k == SyntaxKind::lineStart || k == SyntaxKind::lineEnd || k == SyntaxKind::wordBoundary)
            return std::nullopt;
        PatternNode node = nodeOf(SyntaxKind::repeat);
        node.min = min;
        node.max = max;
        // A lazy mark is read but not kept, because it changes which match is taken and not
        // whether there is one. A possessive repeat gives up backtracking and can lose matches, so
        // it is recorded.
        if (peek() == '?') {
            ++at_;
        } else if (peek() == '+') {
            ++at_;
            node.possessive = true;
        }
        // Runs after the lazy or possessive mark was taken: "a+?" and "a++" pass, "a**", "a+++"
        // and "a{2}{3}" fail.
        if (std::string_view("*+?{").find(peek()) != std::string_view::npos && !atEnd())
            return std::nullopt;
        node.children.push_back(std::move(item));
        return node;
    }

    // A view, so the pattern's storage must outlive the reader.
    std::string_view text_;
    // Byte offset of the next unread character.
    std::size_t at_ = 0;
};

// --- The text every match holds --------------------------------------------------------------

// Bounds of the sets of whole texts followed through a sequence.
constexpr std::size_t maxExactTexts = 16;
// Limit in UTF-8 bytes for one joined text.
constexpr std::size_t maxExactBytes = 64;
// A class of at most this many characters counts as its characters.
constexpr std::size_t maxSmallSet = 4;

// What is known of a node's matches: every text it matches (when few), and a text they all hold.
struct MatchTexts {
    // Nothing means the texts are unknown or too many; an empty set means that the node matches no
    // text at all.
    std::optional<std::set<std::string>> exact;
    // Left empty when exact is set; textHeldBy reads the right one of the two.
    std::string held;
};

// True at the end of the text too, so it can check both borders of a piece. In the two bytes of
// "é", offsets 0 and 2 pass and offset 1, a continuation byte, does not.
bool startsUtf8Character(const std::string& text, std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// The longest text (whole characters) that every one of `texts` holds.
std::string commonText(const std::set<std::string>& texts) {
    if (texts.empty()) return "";
    // A shared text must fit in the shortest one, so only its pieces are tried, longest first, and
    // the first hit is the answer. For "foobar" and "barn", "barn" itself fails and then "bar" is
    // found in both. An empty member makes the result empty.
    const std::string& shortest = *std::min_element(
        texts.begin(), texts.end(),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (std::size_t length = shortest.size(); length > 0; --length) {
        for (std::size_t at = 0; at + length <= shortest.size(); ++at) {
            if (!startsUtf8Character(shortest, at) || !startsUtf8Character(shortest, at + length))
                continue;
            const std::string_view piece(shortest.data() + at, length);
            if (std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
                    return t.find(piece) != std::string::npos;
                })) {
                return std::string(piece);
            }
        }
    }
    return "";
}

std::string textHeldBy(const MatchTexts& k) {
    return k.exact ? commonText(*k.exact) : k.held;
}

// Returns a reference to one of its arguments, the first on a tie. Callers pass temporaries, so
// the result has to be copied within the same statement.
const std::string& longerText(const std::string& a, const std::string& b) {
    return b.size() > a.size() ? b : a;
}

MatchTexts exactTexts(std::set<std::string> texts) {
    return MatchTexts{std::move(texts), ""};
}

// Declared ahead because sequences and alternations call back into it for their children.
MatchTexts matchTexts(const PatternNode& node, bool ignoreCase);

// Every text of `a` followed by every text of `b`; empty when that passes the bounds.
std::set<std::string> joinTexts(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> joined;
    // The count is checked before joining: 4 texts times 4 is 16 and passes, a third class of 4
    // would make 64 and does not. An empty argument also gives an empty result, which callers must
    // tell apart from a passed bound.
    if (a.size() * b.size() > maxExactTexts) return joined;
    for (const auto& x : a) {
        for (const auto& y : b) {
            if (x.size() + y.size() > maxExactBytes) return {};
            joined.insert(x + y);
        }
    }
    return joined;
}

// Keeps run, the possible texts of the neighbouring children read last, and held, the longest
// shared text seen so far. While every child is exact and the bounds hold, run is the full list of
// matches; otherwise each break in the chain first saves what run has in common.
MatchTexts sequenceTexts(const PatternNode& node, bool ignoreCase) {
    std::set<std::string> run{""};  // the whole texts of the children since the last unknown one
    std::string held;
    bool allExact = true;
    for (const PatternNode& child : node.children) {
        MatchTexts k = matchTexts(child, ignoreCase);
        // A repeat of at least one whole text begins and ends with one: "ab+c" holds "ab".
        std::optional<std::set<std::string>> once;
        if (child.kind == SyntaxKind::repeat && child.min >= 1 && !k.exact) {
            once = matchTexts(child.children.front(), ignoreCase).exact;
        }
        if (once) {
            // For "ab+c", run {"a"} joined with {"b"} gives "ab" for held. Then run restarts as
            // {"b"}, the end of the last copy, so that "c" can join it to "bc". If the join is too
            // big, run alone is used.
            std::set<std::string> joined = joinTexts(run, *once);
            held = longerText(held, commonText(joined.empty() ? run : joined));
            run = std::move(*once);
            allExact = false;
            continue;
        }
        if (k.exact) {
            std::set<std::string> joined = joinTexts(run, *k.exact);
            // An empty join is taken over only if the child itself matches nothing; otherwise it
            // means that joining was not possible, and the chain is cut below.
            if (!joined.empty() || k.exact->empty()) {
                run = std::move(joined);
                continue;
            }
            // The texts so far and those of this child are both still certain, but are no longer
            // tracked as one piece, so run starts again from the child.
            held = longerText(held, commonText(run));
            run = std::move(*k.exact);
            allExact = false;
            continue;
        }
        held = longerText(held, commonText(run));
        held = longerText(held, k.held);
        // What follows an unknown child does not touch what came before it: "foo.*ba" must not
        // yield "fooba". The set with one empty text is the neutral start for joining.
        run = {""};
        allExact = false;
    }
    if (allExact) return exactTexts(std::move(run));
    return MatchTexts{std::nullopt, longerText(held, commonText(run))};
}

MatchTexts alternationTexts(const PatternNode& node, bool ignoreCase) {
    std::set<std::string> all;
    bool allExact = true;
    std::set<std::string> helds;
    for (const PatternNode& child : node.children) {
        MatchTexts k = matchTexts(child, ignoreCase);
        if (k.exact && allExact) all.insert(k.exact->begin(), k.exact->end());
        allExact = allExact && k.exact.has_value();
        // Collected for exact branches too, since a later branch may be unknown or the total too
        // large. For "foobar|bar." the branches hold "foobar" and "bar", so the result is "bar";
        // one branch holding nothing empties it.
        helds.insert(textHeldBy(k));
    }
    if (allExact && all.size() <= maxExactTexts) return exactTexts(std::move(all));
    return MatchTexts{std::nullopt, commonText(helds)};
}

// ignoreCase affects classes only. Characters are given in the case the pattern has, so with
// ignoreCase the text has to be compared without regard to case.
MatchTexts matchTexts(const PatternNode& node, bool ignoreCase) {
    switch (node.kind) {
        case SyntaxKind::character: {
            std::string text;
            sys::appendUtf8(text, node.character);
            return exactTexts({text});
        }
        case SyntaxKind::set: {
            std::size_t size = 0;
            for (const auto& [low, high] : node.ranges) size += high - low + 1;
            // Without letter case a class also matches characters that its ranges do not list, so
            // its members are not a full list. Otherwise "[a-d]" counts as four texts and "[a-e]"
            // as unknown.
            if (ignoreCase || size > maxSmallSet) return {};
            std::set<std::string> texts;
            for (const auto& [low, high] : node.ranges) {
                for (char32_t c = low; c <= high; ++c) {
                    std::string text;
                    sys::appendUtf8(text, c);
                    texts.insert(text);
                }
            }
            return exactTexts(std::move(texts));
        }
        case SyntaxKind::any:
            return {};
        case SyntaxKind::lineStart:
        case SyntaxKind::lineEnd:
        case SyntaxKind::wordBoundary:
            // These match a position and take up no text, so the neighbours still join: "^foo$"
            // gives exactly "foo".
            return exactTexts({""});
        case SyntaxKind::sequence:
            return sequenceTexts(node, ignoreCase);
        case SyntaxKind::alternation:
            return alternationTexts(node, ignoreCase);
        case SyntaxKind::repeat: {
            MatchTexts inner = matchTexts(node.children.front(), ignoreCase);
            if (node.min == 1 && node.max == 1) return inner;
            // The empty text stands for the skipped item: "colou?r" becomes "color" and "colour",
            // which share "colo".
            if (node.min == 0 && node.max == 1 && inner.exact) {
                inner.exact->insert("");
                return inner;
            }
            // The item may be absent, so nothing is certain to be in the match.
            if (node.min == 0) return {};
            // At least one copy is present, so whatever one copy holds is held, but the number of
            // copies and with it the whole text stays open.
            return MatchTexts{std::nullopt, textHeldBy(inner)};
        }
    }
    return {};
}

}  // namespace

std::optional<PatternNode> parsePattern(std::string_view pattern) {
    // Checked before reading, because the reader converts its offsets to 32-bit integers for ICU.
    if (pattern.size() > maxPatternBytes) return std::nullopt;
    return PatternReader(pattern).read();
}

// Recognises just this exact option at the very start, so "(?im)" gives nothing. The rest is a
// view into the caller's pattern and is valid no longer than that.
std::optional<std::string_view> afterNoCaseOption(std::string_view pattern) {
    constexpr std::string_view option = "(?i)";
    if (!pattern.starts_with(option)) return std::nullopt;
    return pattern.substr(option.size());
}

// An empty result means that no common text was found, not that the pattern cannot match;
// "foo|bar" gives one. A caller can use a text that is not empty to skip inputs lacking it.
std::string requiredText(const PatternNode& root, bool ignoreCase) {
    return textHeldBy(matchTexts(root, ignoreCase));
}

}  // namespace kovari::workspace
