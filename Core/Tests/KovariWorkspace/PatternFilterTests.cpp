// The line filters grep puts before the matcher (required text, the linear-time scan) against the
// matcher alone: over many patterns, hand-picked and generated, and trees of hostile text.
#include <gtest/gtest.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "KovariKit/Text.hpp"
#include "KovariWorkspace/LineFilter.hpp"
#include "KovariWorkspace/LinearScan.hpp"
#include "KovariWorkspace/PatternSyntax.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari::workspace {
namespace {

// Pieces of lines: code, CR LF and every other line terminator the matcher knows (VT, FF, CR,
// NEL, LS, PS), marks, letters whose case folding is not ASCII's (ß and capital ẞ, Kelvin sign,
// long s, dotted and dotless I, Greek sigmas, a ligature, a letter folding into three), Hangul,
// other digits (Arabic-Indic, fullwidth), joiners and odd spaces.
const std::vector<std::string> linePieces = {
    "resource",
    "module",
    " needle_42 {}",
    "value_7 = 3",
    "foo_init(x)",
    "static int",
    "return a(b);",
    "  ",
    "\t",
    "{}",
    "[x]",
    "a.b",
    "A",
    "z",
    "_",
    "0",
    "99",
    "\r",
    "\v",
    "\f",
    "\xC2\x85",
    "\xE2\x80\xA8",
    "\xE2\x80\xA9",
    "e\xCC\x81",
    "Stra\xC3\x9F"
    "e",
    "\xE2\x84\xAA",
    "\xC5\xBF",
    "\xC4\xB0",
    "버킷 정책",
    "\xD9\xA3\xD9\xA4",
    "\xEF\xBC\x97",
    "\xE2\x80\x8D",
    "\xC2\xA0",
    "x\xE3\x80\x80y",
    "$HOME",
    "a|b",
    "(?:)",
    "\\n",
    "end",
    "ss",
    "SS",
    "\xC4\xB1",  // ı
    "I",
    "i\xCC\x87",         // i and a combining dot: what İ folds into
    "\xCF\x82",          // ς
    "\xCE\xA3\xCF\x83",  // Σσ
    "\xE1\xBA\x9E",      // ẞ
    "\xEF\xAC\x81le",    // ﬁle
    "fi",
    "\xC5\xBFt",     // ſt
    "\xCE\x90",      // ΐ, folding into three
    "\xE1\xBA\x96",  // ẖ, folding into "h" and a macron below
    "k",
    "INIT(",
};

// A file of `lines` random lines, some ending in CR LF; the last one has a line end or not.
std::string randomFile(std::mt19937& random, int lines) {
    std::string text;
    const bool endsLine = random() % 2 == 0;
    for (int i = 0; i < lines; ++i) {
        const int pieces = static_cast<int>(random() % 6);
        for (int p = 0; p < pieces; ++p) text += linePieces[random() % linePieces.size()];
        if (i + 1 < lines || endsLine) text += random() % 5 == 0 ? "\r\n" : "\n";
    }
    return text;
}

// Generated patterns: atoms (characters of the pieces, classes, escapes, anchors) in groups,
// alternations and repeats of every kind, up to depth 3.
class PatternMaker {
public:
    explicit PatternMaker(std::uint32_t seed) : random_(seed) {}

    std::string make(int depth = 0) {
        std::string out;
        const int parts = 1 + static_cast<int>(random_() % 4);
        for (int i = 0; i < parts; ++i) out += piece(depth);
        if (depth < 2 && random_() % 6 == 0) out += "|" + make(depth + 1);
        return out;
    }

private:
    std::string piece(int depth) {
        std::string atom;
        const auto choice = random_() % 10;
        if (choice == 0 && depth < 3) {
            atom = (random_() % 2 ? "(" : "(?:") + make(depth + 1) + ")";
        } else if (choice <= 2) {
            static const char* const classes[] = {
                ".",     "\\d",    "\\w",       "\\s",    "\\D",   "\\W",   "\\S",     "[a-z]",
                "[^a ]", "[0-9]+", "[\\w-]",    "[_.]",   "[{}]",  "[ -/]", "^",       "$",
                "\\b",   "\\B",    "[^\\s\\S]", "[\\d_]", "[A-Z]", "[ß]",   "[가-힣]", "[ſ]",
                "[k-m]", "[^s]",   "[σ]",       "[ı]",    "[^ß]",  "[ﬁ]",   "[I-K]"};
            atom = classes[random_() % std::size(classes)];
            if (atom == "^" || atom == "$" || atom == "\\b" || atom == "\\B") return atom;
        } else {
            static const char* const words[] = {
                "re",  "source", "mod", "needle", "_",   " ",  "init", "\\(",  "\\{",
                "\\}", "a",      "e",   "s",      "S",   "K",  "9",    "버킷", "\\.",
                "\\$", "x",      "end", "value",  "\\t", "ß",  "ſ",    "ς",    "ı",
                "i",   "I",      "k",   "ﬁ",      "fi",  "ss", "SS",   "ẞ",    "INIT"};
            atom = words[random_() % std::size(words)];
        }
        static const char* const repeats[] = {"",   "",   "",   "",   "*",   "+",     "?",
                                              "*?", "+?", "?+", "++", "{2}", "{1,3}", "{0,}"};
        return atom + repeats[random_() % std::size(repeats)];
    }

    std::mt19937 random_;
};

// Patterns picked by hand: the kinds the filters are for, and ones whose meaning is easy to get
// wrong ('.' and the line terminators, '$' before CR, classes, folding, possessive repeats).
const std::vector<std::string> pickedPatterns = {
    "[a-z]+_init\\(",
    "[0-9]+ \\{\\}",
    "(resource|module) needle",
    "needle_[0-9]+",
    "\\w+\\(",
    "\\d+",
    "\\d{2}",
    "^\\s*$",
    "\\s+$",
    "^$",
    "$",
    "^",
    "a$",
    "e$",
    "x.y",
    "a.b",
    ".",
    "..",
    "[^a]$",
    "\\S$",
    "[a-z]*+e",
    "(a|b)*+c",
    "Stra(ss|ß)e",
    "stra[sß]+e",
    "ss",
    "k",
    "K",
    "\\bend\\b",
    "\\Bnd",
    "버킷 [가-힣]+",
    "\\w+ \\w+",
    "[\\w-]+_",
    "(re|mo)(source|dule)",
    "colou?r|value",
    "value_\\d+ = \\d",
    "(?:x|y)\\s\\S",
    "\\$HOME",
    "a\\|b",
    "\\(\\?:\\)",
    "\\\\n",
    "[ -/]+",
    "\\D\\W\\S",
    "[^\\s\\S]",
    "e\\x{301}",
    "(?i)value",
    "(?=end)e",
    "(a+)+b",
    "\\r",
    "\\t",
    "\\v",
    "[\\r]",
    "^\\t*st",
    // Without case: patterns with no text every match must hold, and letters whose folding is
    // not ASCII's on either side.
    "[a-z]+_INIT\\(",
    "[A-Z]{12,}",
    "[a-z]+ss",
    "s+",
    "[s]+t",
    "fi",
    "ﬁ",
    "[ﬁ]",
    "ς",
    "[σ]",
    "ı",
    "[i]",
    "[I]",
    "straße",
    "STRASSE",
    "[ß]",
    "ẞ",
    "k[a-z]",
    "\\w+ſ",
    "i\\S",
    "[^a-z]+",
    "ΐ",
    // What ẖ folds into, with the mark alone as the text every match holds: a line holding ẖ
    // once went past the filter.
    "h\xCC\xB1",
};

// The first lines that only one of two outputs holds, marked "+" (the first) or "-" (the second).
std::string difference(const std::string& a, const std::string& b) {
    const auto as = splitOn(a, "\n");
    const auto bs = splitOn(b, "\n");
    const std::set<std::string> inA(as.begin(), as.end()), inB(bs.begin(), bs.end());
    std::string out;
    int shown = 0;
    for (const auto& line : as)
        if (!inB.count(line) && shown++ < 5) out += "+ " + line + "\n";
    for (const auto& line : bs)
        if (!inA.count(line) && shown++ < 10) out += "- " + line + "\n";
    return out;
}

// Whether two searches found the same lines (their "No matches" texts name their patterns).
bool sameLines(const ToolOutcome& a, const ToolOutcome& b) {
    const bool noneA = a.text.starts_with("No matches"), noneB = b.text.starts_with("No matches");
    return noneA || noneB ? noneA == noneB : a.text == b.text;
}

// Grep with its filters and grep with none ("(?#)" in front, an empty comment, which the filters
// do not read)
// give the same lines, with and without case, in every tree.
TEST(PatternFilters, GrepFindsWhatTheMatcherAloneFinds) {
    testing::TempFolder temp;
    std::mt19937 random(20241217);
    for (int file = 0; file < 12; ++file) {
        testing::writeFile(
            temp / ("d" + std::to_string(file % 3) + "/f" + std::to_string(file) + ".txt"),
            randomFile(random, 40));
    }
    // An empty match after the last line end belongs to no line: this file once gave "^$" a
    // fourth line.
    testing::writeFile(temp / "ends.txt", "a\n\nb\n");
    testing::writeFile(temp / "ends-crlf.txt", "a\r\n\r\nb\r\n");
    WorkspaceLimits limits;
    limits.grepLines = 100000;
    WorkspaceTools tools(Workspace({temp.path()}, DenyRules::defaults()), limits);
    std::vector<std::string> patterns = pickedPatterns;
    PatternMaker maker(7);
    for (int i = 0; i < 400; ++i) patterns.push_back(maker.make());

    int filtered = 0, scanned = 0, scannedWithoutCase = 0;
    for (const auto& pattern : patterns) {
        const auto syntax = parsePattern(pattern);
        for (const bool ignoreCase : {false, true}) {
            if (syntax) {
                filtered += LineFilter::of(pattern, ignoreCase).has_value();
                (ignoreCase ? scannedWithoutCase : scanned) +=
                    LinearScan::of(*syntax, ignoreCase).has_value();
            }
            auto fast = tools.grep(pattern, {}, {}, "content", ignoreCase);
            auto plain = tools.grep("(?#)" + pattern, {}, {}, "content", ignoreCase);
            if (plain.text.find("took too long") != std::string::npos) continue;
            if (plain.failed) {  // a generated pattern the matcher refuses; the tree must too
                EXPECT_FALSE(syntax.has_value()) << pattern;
                EXPECT_TRUE(fast.failed) << pattern;
                continue;
            }
            EXPECT_TRUE(sameLines(fast, plain))
                << pattern << (ignoreCase ? " (no case)" : "") << "\n"
                << difference(fast.text, plain.text);
        }
        // "(?i)" in front: the filters read the rest without case.
        auto fast = tools.grep("(?i)" + pattern, {}, {}, "content", false);
        auto plain = tools.grep("(?#)(?i)" + pattern, {}, {}, "content", false);
        if (plain.failed || plain.text.find("took too long") != std::string::npos) continue;
        EXPECT_TRUE(sameLines(fast, plain)) << "(?i)" << pattern << "\n"
                                            << difference(fast.text, plain.text);
    }
    // The comparison is not empty: most patterns go through the filters.
    EXPECT_GT(filtered, 500);
    EXPECT_GT(scanned, 400);
    EXPECT_GT(scannedWithoutCase, 400);
}

// Without case, the scan lets through every line where the matcher finds a match by a folding
// that is not ASCII's: a variant of a letter, a character folding into several in the text or
// in the pattern, a class closed over case.
TEST(PatternFilters, TheScanWithoutCaseTakesEveryFolding) {
    struct Case {
        std::string pattern;
        std::string line;
    };
    const Case cases[] = {
        {"[a-z]+_init\\(", "\xE2\x84\xAA\xC5\xBF_INIT("},  // Kelvin sign, long s
        {"k", "\xE2\x84\xAA"},
        {"[k-m]", "\xE2\x84\xAA"},
        {"s+t", "\xC5\xBFT"},
        {"ss", "\xC3\x9F"},            // ß folds into "ss"
        {"[a-z]ss", "x\xE1\xBA\x9E"},  // so does ẞ
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},  // and "ss" is what ß matches
        {"\xC3\x9F", "s\xC5\xBF"},
        {"fi", "\xEF\xAC\x81"},  // ﬁ
        {"\xEF\xAC\x81", "FI"},
        {"\xCF\x83", "\xCF\x82"},    // σ, ς
        {"[\xCF\x82]", "\xCE\xA3"},  // [ς], Σ
        {"i\xCC\x87", "\xC4\xB0"},   // i and a dot, İ
        {"\xC4\xB0", "I\xCC\x87"},
        // ΐ folds into three, its own canonical decomposition: a line holding it once went past
        // the filters.
        {"\xCE\xB9\xCC\x88\xCC\x81", "\xCE\x90"},
        {"\\w+\\(", "\xE2\x84\xAA("},
    };
    for (const auto& c : cases) {
        // The case is one the matcher takes.
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> re(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(c.pattern), UREGEX_CASE_INSENSITIVE, where, status));
        ASSERT_TRUE(U_SUCCESS(status)) << c.pattern;
        const icu::UnicodeString line = icu::UnicodeString::fromUTF8(c.line);
        std::unique_ptr<icu::RegexMatcher> matcher(re->matcher(line, status));
        ASSERT_TRUE(matcher->find(status)) << c.pattern << " in " << c.line;

        const auto tree = parsePattern(c.pattern);
        ASSERT_TRUE(tree.has_value()) << c.pattern;
        auto scan = LinearScan::of(*tree, true);
        ASSERT_TRUE(scan.has_value()) << c.pattern;
        scan->prepare(c.line);
        EXPECT_TRUE(scan->lineMayMatch(0, c.line.size())) << c.pattern << " in " << c.line;
        EXPECT_NE(scan->next(0), std::string::npos) << c.pattern << " in " << c.line;
    }
}

// \d, \w, \s and their negations in the tree hold exactly the code points the matcher's own
// classes match.
TEST(PatternFilters, ClassEscapesAreTheMatchersOwn) {
    for (const char* escape : {"\\d", "\\w", "\\s", "\\D", "\\W", "\\S"}) {
        const auto tree = parsePattern(escape);
        ASSERT_TRUE(tree.has_value());
        ASSERT_EQ(tree->kind, PatternNode::Kind::set);
        UErrorCode status = U_ZERO_ERROR;
        UParseError where{};
        std::unique_ptr<icu::RegexPattern> re(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(escape), 0, where, status));
        ASSERT_TRUE(U_SUCCESS(status));
        std::unique_ptr<icu::RegexMatcher> matcher(re->matcher(status));
        std::size_t range = 0;
        int differences = 0;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const icu::UnicodeString one(static_cast<UChar32>(c));
            matcher->reset(one);
            const bool matcherTakes = matcher->matches(status);
            while (range < tree->ranges.size() && tree->ranges[range].second < c) ++range;
            const bool treeHolds = range < tree->ranges.size() && tree->ranges[range].first <= c;
            if (matcherTakes != treeHolds && ++differences <= 5) {
                ADD_FAILURE() << escape << " differs at U+" << std::hex << static_cast<unsigned>(c);
            }
        }
        EXPECT_EQ(differences, 0) << escape;
    }
}

// What the tree reads and the text it requires; what it does not read has no tree.
TEST(PatternFilters, TreeAndRequiredText) {
    struct Case {
        std::string pattern;
        std::optional<std::string> required;  // none: not read
    };
    const Case cases[] = {
        {"[a-z]+_init\\(", "_init("},
        {"(resource|module) needle", "e needle"},
        {"(re|mo)(source|dule)", "u"},  // four whole texts: the longest they share
        {"colou?r", "colo"},
        {"ab+c", "ab"},
        {"x[yz]w", "x"},
        {"[_.]init", "init"},
        {"a{3}b", "ab"},
        {"(a|b)c", "c"},
        {"\\d+ms", "ms"},
        {"[\\w-]+", ""},
        {"[a-]", ""},
        {"\\bword\\b", "word"},
        {"^$", ""},
        {"", ""},
        {"a]", "a]"},
        {"\\<tag\\>", "<tag>"},
        {"[[:alpha:]]", std::nullopt},
        {"[:alpha:]", std::nullopt},
        {"[a-c-e]", std::nullopt},
        {"[a&&b]", std::nullopt},
        {"[]a]", std::nullopt},
        {"\\1", std::nullopt},
        {"\\x41", std::nullopt},
        {"\\p{L}", std::nullopt},
        {"\\Qa.b\\E", std::nullopt},
        {"(?i)a", std::nullopt},
        {"(?<=a)b", std::nullopt},
        {"a{,2}", std::nullopt},
        {"a{2,1}", std::nullopt},
        {"a{1001}", std::nullopt},
        {"a**", std::nullopt},
        {"*a", std::nullopt},
        {"a}", std::nullopt},
        {"(a", std::nullopt},
        {"a)", std::nullopt},
        {"^*", std::nullopt},
        {"\xC3", std::nullopt},  // a broken UTF-8 sequence
        {std::string(maxPatternDepth + 2, '(') + std::string(maxPatternDepth + 2, ')'),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tree = parsePattern(c.pattern);
        ASSERT_EQ(tree.has_value(), c.required.has_value()) << c.pattern;
        if (tree) {
            EXPECT_EQ(requiredText(*tree, false), *c.required) << c.pattern;
        }
    }
    // Without case a small class is not its letters.
    EXPECT_EQ(requiredText(*parsePattern("[Tt]ype"), false), "ype");
    EXPECT_EQ(requiredText(*parsePattern("[T]ype"), false), "Type");
    EXPECT_EQ(requiredText(*parsePattern("[T]ype"), true), "ype");
}

// The scan's loosened forms: '$' a line end only in its strict form, \b anywhere, '.' without
// line terminators.
TEST(PatternFilters, LoosenedForms) {
    const auto scan = LinearScan::of(*parsePattern("^a.\\b$"));
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->strictForm(), "(?:(?m:^)a[^\\x{A}-\\x{D}\\x{85}\\x{2028}\\x{2029}](?:)(?m:$))");
    EXPECT_EQ(scan->looseForm(), "(?:(?m:^)a[^\\x{A}-\\x{D}\\x{85}\\x{2028}\\x{2029}](?:)(?:))");
    // A form beyond RE2's memory has no scan; grep then asks the matcher about every line.
    EXPECT_FALSE(LinearScan::of(*parsePattern("(\\w{1000}){1000}")).has_value());
}

}  // namespace
}  // namespace kovari::workspace
