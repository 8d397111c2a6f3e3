// PatternSyntax: the syntax tree of the plain part of the regular-expression language grep takes
// (characters, classes, groups, alternation, repeats, anchors), read as the matcher reads it, and
// the text every match of such a tree must hold.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovari::workspace {

struct PatternNode {
    enum class Kind {
        character,     // `character`
        set,           // one code point of `ranges`: a bracket class, \d \w \s and their negations
        any,           // '.'
        lineStart,     // '^'
        lineEnd,       // '$'
        wordBoundary,  // \b, or \B when `negated`
        sequence,      // `children` one after another (none: the empty pattern)
        alternation,   // one of `children`
        repeat,        // `children[0]` from `min` to `max` times (-1: no bound)
    };
    Kind kind = Kind::sequence;
    char32_t character = 0;
    // Sorted, disjoint, inclusive code-point ranges, as written (before any case folding).
    std::vector<std::pair<char32_t, char32_t>> ranges;
    // \B; a set whose ranges were complemented or hold a complemented part ('^', \D, \W, \S),
    // which a search without case closes over case before complementing.
    bool negated = false;
    int min = 0, max = -1;
    bool possessive = false;  // a repeat that gives nothing back ("*+", "++", "?+", "{n}+")
    std::vector<PatternNode> children;
};

// Bounds on what is read; past them the pattern has no tree and goes to the matcher alone.
constexpr std::size_t maxPatternBytes = 4096;
constexpr int maxPatternDepth = 64;
constexpr int maxRepeatBound = 1000;

// The tree of `pattern`, or none when it uses anything outside the plain part (back-references,
// lookaround, inline options, named and nested classes, \Q…\E, \x, \p…), does not compile, or
// passes the bounds above. Anything read here means what the matcher takes it to mean.
//
// Worked examples (each is a row of the TreeAndRequiredText test, with the text every match holds):
//   read    "[a-z]+_init\("       → "_init("     a class, a repeat, an escaped bracket
//   read    "(resource|module) needle" → "e needle"   alternation: what every whole branch holds
//   read    "colou?r"              → "colo"       the optional letter splits the literal
//   read    "\bword\b", "\<tag\>"   → "word", "<tag>"   \b is a boundary; \< \> are characters
//   read    "a]", "[a-]"           → "a]", ""     a lone ']' and a trailing '-' are characters
//   refused "[[:alpha:]]", "[a&&b]", "[a-c-e]", "[]a]"   POSIX, set operations, ambiguous ranges:
//           ICU reads these otherwise than a grep user means them, so no filter is built on them
//   refused "\1", "(?<=a)b", "(?i)a", "\Qa.b\E", "\x41", "\p{L}"   outside the plain part
//   refused "a{,2}", "a{2,1}", "a{1001}", "a**", "*a", "^*", "(a", "a)", "a}"   a repeat or group
//           that ICU reads otherwise than it looks, or not at all, or past maxRepeatBound
// A refused pattern still runs: it goes to the matcher alone, with no line filter before it.
std::optional<PatternNode> parsePattern(std::string_view pattern);

// What follows "(?i)" at the start of `pattern`, which asks the matcher for no case throughout as
// the search's own flag does; none when the pattern does not start so.
std::optional<std::string_view> afterNoCaseOption(std::string_view pattern);

// The longest text (UTF-8, characters as written) that every match of `root` holds, found from
// its literal characters and small classes (not when ignoring case, where a class of letters
// holds more than it shows); empty when there is none.
std::string requiredText(const PatternNode& root, bool ignoreCase);

}  // namespace kovari::workspace
