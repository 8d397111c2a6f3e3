// Python-compatible text functions, the white-space sets and UTF-8 sanitising.
#include <gtest/gtest.h>

#include "KovariKit/Text.hpp"

#include "System/Utf8.hpp"

namespace kovari {
namespace {

using Lines = std::vector<std::string>;

// A line break ends a line and does not open another, so "\n" gives one empty line and "" gives
// none. CR LF counts as one break, which is why "\r\r\n" gives two lines. U+001C to U+001E break a
// line, U+001F does not.
TEST(Text, LinesFollowSplitlines) {
    struct Case {
        std::string text;
        Lines lines;
    };
    // Some literals are split in two because a hex escape takes all hex digits that follow:
    // "\x1fb" would be read as a single escape.
    const Case cases[] = {
        {"a\r\nb\rc\n", {"a", "b", "c"}},
        {"\n", {""}},
        {"", {}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\x1f"
         "b",
         {"a\x1f"
          "b"}},
        {"a\x1c"
         "b\x1d"
         "c\x1e"
         "d\x0b"
         "e\x0c"
         "f",
         {"a", "b", "c", "d", "e", "f"}},
        {"x\u0085y\u2028z\u2029", {"x", "y", "z"}},
        {"\r\r\n", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(pyLines(c.text), c.lines) << c.text;
}

// The separators are the White_Space set taken by grapheme, not Python's own set, so U+001F stays
// inside a word. Runs of separators, also at the ends, give no empty words.
TEST(Text, WordsSplitAtWhiteSpaceGraphemes) {
    struct Case {
        std::string text;
        Lines words;
    };
    const Case cases[] = {
        {" a\tb\u00a0c\n", {"a", "b", "c"}},
        {"a\x1f"
         "b",
         {"a\x1f"
          "b"}},                           // U+001F is Python space but not White_Space
        {"a \u0301b", {"a", "b"}},         // space + combining mark is one separating cluster
        {"a\t\u0301b", {"a", "\u0301b"}},  // a tab never joins a mark
        {"", {}},
        {" \r\n\u3000 ", {}},
        {"한국어 문장\r\n둘", {"한국어", "문장", "둘"}},
    };
    for (const auto& c : cases) EXPECT_EQ(pyWords(c.text), c.words) << c.text;
}

// CR LF is one unit here, and its line feed does not end the line: "a\r\nb\nc" is cut only before
// "\nc". A text without a lone line feed comes back whole.
TEST(Text, FirstLineStopsAtALoneLineFeed) {
    EXPECT_EQ(firstLine("x\ny"), "x");
    EXPECT_EQ(firstLine("a\r\nb"), "a\r\nb");
    EXPECT_EQ(firstLine("a\r\nb\nc"), "a\r\nb");
    EXPECT_EQ(firstLine("\nz"), "");
    EXPECT_EQ(firstLine("no break"), "no break");
}

TEST(Text, CountsAndCutsInScalars) {
    EXPECT_EQ(pyCount("e\u0301"), 2);
    EXPECT_EQ(pyCount("가나다라마"), 5);
    EXPECT_EQ(pyCount("😀"), 1);
    EXPECT_EQ(py("가나다라마", 3), "가나다");
    EXPECT_EQ(py("가나", 10), "가나");
    EXPECT_EQ(py("가나", 0), "");
    // A suffix of 0 is empty, unlike Python's text[-0:], which is the whole text. A length beyond
    // the text gives all of it.
    EXPECT_EQ(pySuffix("abc", 0), "");
    EXPECT_EQ(pySuffix("abc", 2), "bc");
    EXPECT_EQ(pySuffix("a😀b", 2), "😀b");
    EXPECT_EQ(pySuffix("ab", 5), "ab");
}

TEST(Text, StripSets) {
    EXPECT_EQ(pyStrip("\x1c"
                      "abc\u3000"),
              "abc");
    EXPECT_EQ(pyStrip(" \t "), "");
    EXPECT_EQ(pyStrip(""), "");
    // The second argument is a set of characters, not a prefix: their order does not matter, as
    // "가ba" shows, and an empty set strips nothing. Only the named side is touched.
    EXPECT_EQ(pyLStrip("--x-", "-"), "x-");
    EXPECT_EQ(pyRStrip("x\n\n", "\n"), "x");
    EXPECT_EQ(pyRStrip("x--", ""), "x--");
    EXPECT_EQ(pyLStrip("ab가x", "가ba"), "x");
    // White_Space does not hold U+001C; the space-and-tab set holds no line break.
    EXPECT_EQ(stripWhiteSpace("\x1c"
                              "a\u2029"),
              "\x1c"
              "a");
    // The no-break space belongs to this set, so the front goes down to "20". At the end one space
    // goes, then the line feed stops the trimming.
    EXPECT_EQ(trimSpacesAndTabs("\t\u00a0 20\n "), "20\n");
    EXPECT_TRUE(isLineBreak(0x85));
    EXPECT_FALSE(isLineBreak(' '));
    // U+001F is where the two predicates differ: a space to Python, but not White_Space.
    EXPECT_TRUE(pyIsSpace(0x1f));
    EXPECT_FALSE(isWhiteSpace(0x1f));
    EXPECT_FALSE(isWhiteSpace(0x200b));
}

TEST(Text, LessIsCodePointOrder) {
    EXPECT_TRUE(pyLess("a", "ab"));
    EXPECT_FALSE(pyLess("ab", "a"));
    EXPECT_TRUE(pyLess("Z", "a"));
    EXPECT_FALSE(pyLess("a", "a"));
    // In UTF-16 order this would be reversed, because U+10000 starts with the surrogate D800,
    // which is below FFFF.
    EXPECT_TRUE(pyLess("\uffff", "\U00010000"));
}

// An item is put in single quotes unless it holds a single quote and no double quote. With both
// kinds in it, single quotes stay and the inner one is escaped.
TEST(Text, ReprOfAListOfStrings) {
    struct Case {
        Lines items;
        std::string repr;
    };
    const Case cases[] = {
        {{"x", "y"}, "['x', 'y']"}, {{}, "[]"},
        {{"it's"}, "[\"it's\"]"},   {{"it's \"q\""}, "['it\\'s \"q\"']"},
        {{"a\\b"}, "['a\\\\b']"},   {{"a\nb\tc\r"}, "['a\\nb\\tc\r']"},
        {{"한글"}, "['한글']"},
    };
    for (const auto& c : cases) EXPECT_EQ(pyRepr(c.items), c.repr);
}

TEST(Text, FloatReprLikePython) {
    struct Case {
        double value;
        std::string repr;
    };
    // The digits are the fewest that read back as the same double. Exponent form starts at 1e16
    // and below 0.0001, with at least two exponent digits; otherwise a whole number keeps its
    // ".0". Negative zero keeps its sign.
    const Case cases[] = {
        {3.0, "3.0"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {1.5e-5, "1.5e-05"},
        {0.0001, "0.0001"},
        {123456789.125, "123456789.125"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {-2.25e20, "-2.25e+20"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : cases) EXPECT_EQ(pyFloatRepr(c.value), c.repr);
    EXPECT_EQ(pyFloatRepr(std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(pyFloatRepr(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(Text, SanitisingReplacesEachMaximalSubpart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A cut-off but so far valid sequence becomes one U+FFFD: E2 82 gives one. After ED the byte
    // A0 is not allowed, so no prefix is valid and each of the three bytes is replaced. F4 90
    // fails the same way, since it would lie above U+10FFFF.
    const Case cases[] = {
        {"ok 한글", "ok 한글"},
        {"a\xff"
         "b",
         "a\uFFFD"
         "b"},
        {"\xe2\x82", "\uFFFD"},  // truncated 3-byte sequence: one subpart
        {"\xe2\x82"
         "a",
         "\uFFFD"
         "a"},
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate: three replacements
        {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
        {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xf0\x9f\x98", "\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sys::lossyUtf8(c.bytes), c.text);
        // Bytes are valid exactly when sanitising leaves them unchanged, which ties the two
        // functions together.
        EXPECT_EQ(sys::isValidUtf8(c.bytes), c.bytes == c.text);
    }
}

TEST(Text, GraphemeCountsAndCuts) {
    struct Case {
        std::string text;
        std::size_t count;
        std::size_t cutAt;
        std::string prefix;
        bool cut;
    };
    const Case cases[] = {
        {"", 0, 3, "", false},
        {"abc", 3, 3, "abc", false},
        {"abc", 3, 2, "ab", true},
        {"abc", 3, 0, "", true},
        {"e\u0301\r\n😀", 3, 2, "e\u0301\r\n", true},  // a combining mark and CR LF are one each
        {"👩\u200D💻x", 2, 1, "👩\u200D💻", true},        // a joined emoji is one cluster
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(graphemeCount(c.text), c.count);
        EXPECT_EQ(graphemes(c.text).size(), c.count);
        // The flag starts as the opposite of the expected value, so a call that fails to write it
        // is noticed in both directions.
        bool cut = !c.cut;
        EXPECT_EQ(graphemePrefix(c.text, c.cutAt, &cut), c.prefix);
        EXPECT_EQ(cut, c.cut);
    }
}

TEST(Text, CaseMappingAndHelpers) {
    // Case mapping can change the length: İ becomes i with a combining dot, and ß becomes SS.
    EXPECT_EQ(lowercased("K8S Straße İ"), "k8s straße i\u0307");
    EXPECT_EQ(uppercased("straße"), "STRASSE");
    // Unlike pyLines, splitOn keeps the empty piece after a final separator, and an empty text
    // gives one empty piece.
    EXPECT_EQ(splitOn("a\nb\n", "\n"), (Lines{"a", "b", ""}));
    EXPECT_EQ(splitOn("", "\n"), (Lines{""}));
    EXPECT_EQ(joined({"a", "b"}, ", "), "a, b");
    EXPECT_EQ(replacedAll("109 119 109", "109", "x"), "x 119 x");
    EXPECT_EQ(fromScalars(toScalars("a😀가")), "a😀가");
    EXPECT_EQ(graphemes("e\u0301\r\n😀"), (Lines{"e\u0301", "\r\n", "😀"}));
}

}  // namespace
}  // namespace kovari
