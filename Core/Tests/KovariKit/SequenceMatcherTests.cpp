// SequenceMatcher and closeMatches against difflib's rules and a table made with CPython.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "KovariKit/SequenceMatcher.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {
namespace {

using Texts = std::vector<std::string>;
const std::filesystem::path goldenDir =
    std::filesystem::path(KOVARI_SOURCE_DIR) / "Core/Tests/KovariKit/golden";

TEST(SequenceMatcher, Ratios) {
    // The ratio is twice the matched elements over the total length: "bcd" is common, so 2 * 3 / 8
    // = 0.75. Two empty texts have no length to divide by and count as equal, 1.0.
    EXPECT_DOUBLE_EQ(SequenceMatcher("abcd", "bcde").ratio(), 0.75);
    EXPECT_DOUBLE_EQ(SequenceMatcher("", "").ratio(), 1.0);
    EXPECT_DOUBLE_EQ(SequenceMatcher("", "a").ratio(), 0.0);
    EXPECT_DOUBLE_EQ(SequenceMatcher("", "").quickRatio(), 1.0);
    EXPECT_DOUBLE_EQ(SequenceMatcher("", "").realQuickRatio(), 1.0);
    // One emoji is one element; a combining accent is an element of its own.
    EXPECT_DOUBLE_EQ(SequenceMatcher("😀", "😀").ratio(), 1.0);
    // Nothing is normalised first: the decomposed and the composed é look alike but share no
    // scalar.
    EXPECT_DOUBLE_EQ(SequenceMatcher("e\u0301", "\u00e9").ratio(), 0.0);
}

TEST(SequenceMatcher, PopularValuesFrom200Elements) {
    // n = 200: threshold 3; "x" occurs 3 times (kept), "z" 197 times (popular).
    const std::string b200 = "xxx" + std::string(197, 'z');
    const SequenceMatcher at200(b200);
    EXPECT_TRUE(at200.b2j().contains(U'x'));
    EXPECT_FALSE(at200.b2j().contains(U'z'));
    // A popular value is dropped from the index b2j but keeps its full count.
    EXPECT_EQ(at200.fullBCount().at(U'z'), 197u);
    // With 199 elements the rule is not yet in force, so z stays indexed although it is the only
    // value.
    const SequenceMatcher at199(std::string(199, 'z'));
    EXPECT_TRUE(at199.b2j().contains(U'z'));
    // A popular value seeds nothing, but a match next to it grows over it.
    const SequenceMatcher grow("xxxzz", b200);
    // The block is seeded by "xxx" at 0 and 0 with size 3, then extended over the two z to size 5.
    // In the next case z stands alone, nothing seeds a block, and the size stays 0.
    EXPECT_EQ(grow.longestMatch(0, 5, 0, 200), (SequenceMatcher::Block{0, 0, 5}));
    const SequenceMatcher only("zz", b200);
    EXPECT_EQ(only.longestMatch(0, 2, 0, 200).size, 0u);
}

TEST(SequenceMatcher, EarliestBlockWinsTies) {
    const SequenceMatcher m("abxab", "ab");
    // "ab" stands at 0 and at 3 in the first text; the block with the lowest start there wins. The
    // second matcher checks the same for the other text.
    EXPECT_EQ(m.longestMatch(0, 5, 0, 2), (SequenceMatcher::Block{0, 0, 2}));
    const SequenceMatcher n("ab", "abab");
    EXPECT_EQ(n.longestMatch(0, 2, 0, 4), (SequenceMatcher::Block{0, 0, 2}));
}

TEST(CloseMatches, OrderAndCutoff) {
    // "apple" shares 4 elements with "appel", 8 / 10 = 0.8, and "ape" shares 3, 6 / 8 = 0.75.
    // "peach" and "puppy" reach only 0.4 and fall below the cutoff.
    EXPECT_EQ(closeMatches("appel", {"ape", "apple", "peach", "puppy"}, 3, 0.6),
              (Texts{"apple", "ape"}));
    // Both candidates score 0.5, and equal scores are ordered by the text itself, the greater
    // first. The next case shows that a score equal to the cutoff is kept.
    EXPECT_EQ(closeMatches("ab", {"aa", "bb"}, 2, 0.0), (Texts{"bb", "aa"}));
    EXPECT_EQ(closeMatches("xy", {"xa", "xb"}, 3, 0.5), (Texts{"xb", "xa"}));
    // A count of 0 or a cutoff above 1 gives an empty list, where difflib raises ValueError.
    EXPECT_EQ(closeMatches("ab", {"ab"}, 0, 0.0), Texts{});
    EXPECT_EQ(closeMatches("ab", {"ab"}, 3, 1.1), Texts{});
}

nlohmann::json readJSON(const std::filesystem::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

// Checks one table, either the stored one or the one python3 has just written, so both must have
// the same layout. The table is const, and operator[] on a const json object must not be given a
// missing key: all four arrays have to be present, even if empty.
void expectAgreement(const nlohmann::json& expected) {
    for (const auto& m : expected["matchers"]) {
        const std::string a = m["a"], b = m["b"];
        SCOPED_TRACE(a + " | " + b);
        const SequenceMatcher matcher(a, b);
        EXPECT_DOUBLE_EQ(matcher.ratio(), m["ratio"].get<double>());
        EXPECT_DOUBLE_EQ(matcher.quickRatio(), m["quick"].get<double>());
        EXPECT_DOUBLE_EQ(matcher.realQuickRatio(), m["realQuick"].get<double>());
    }
    for (const auto& t : expected["texts"]) {
        const std::string text = t["text"];
        SCOPED_TRACE(text);
        EXPECT_EQ(pyCount(text), t["count"].get<std::int64_t>());
        EXPECT_EQ(pyStrip(text), t["strip"].get<std::string>());
        EXPECT_EQ(pyLines(text), t["lines"].get<Texts>());
        EXPECT_EQ(py(text, 3), t["head3"].get<std::string>());
        EXPECT_EQ(pySuffix(text, 2), t["tail2"].get<std::string>());
        EXPECT_EQ(uppercased(text), t["upper"].get<std::string>());
        EXPECT_EQ(lowercased(text), t["lower"].get<std::string>());
    }
    for (const auto& c : expected["close"]) {
        EXPECT_EQ(closeMatches(c["word"].get<std::string>(), c["possibilities"].get<Texts>(),
                               c["n"].get<std::size_t>(), c["cutoff"].get<double>()),
                  c["result"].get<Texts>());
    }
    for (const auto& f : expected["floats"]) {
        EXPECT_EQ(pyFloatRepr(f["value"].get<double>()), f["repr"].get<std::string>());
    }
}

TEST(Golden, AgreesWithTheTableMadeByCPython) {
    const nlohmann::json golden = readJSON(goldenDir / "golden.json");
    // The loops in expectAgreement pass on empty arrays, so a table that lost its matcher rows
    // would otherwise go unnoticed.
    ASSERT_GE(golden["matchers"].size(), 50u);
    expectAgreement(golden);
}

// Random texts over a small alphabet (so matches happen), with multi-byte and astral scalars.
std::string randomText(std::mt19937& rng, std::size_t maxLength) {
    // Each entry is one scalar, so maxLength bounds scalars, not bytes. CR and LF are separate
    // entries and can meet to form one line break, while U+001C and U+3000 exercise Python's own
    // idea of white space.
    static const std::vector<std::string> alphabet{
        "a", "b", "c", ".", " ", "가", "나", "😀", "\u0301", "\n", "\r", "\x1c", "\u3000", "Z"};
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t k = length(rng); k > 0; --k) out += alphabet[pick(rng)];
    return out;
}

TEST(Golden, AgreesWithPython3OnRandomInputs) {
    if (std::system("python3 --version >/dev/null 2>&1") != 0) {
        GTEST_SKIP()
            << "python3 is not installed: the differential test against difflib is skipped";
    }
    // The fixed seed repeats the same inputs from run to run, so a disagreement can be reproduced.
    std::mt19937 rng(20261216);
    nlohmann::json inputs{{"pairs", nlohmann::json::array()},
                          {"texts", nlohmann::json::array()},
                          {"close", nlohmann::json::array()},
                          {"floats", nlohmann::json::array()}};
    for (int k = 0; k < 300; ++k) {
        // Every tenth pair may have a second text of up to 260 elements, which lets it pass the
        // 200 elements from which popular values are dropped.
        inputs["pairs"].push_back({randomText(rng, 12), randomText(rng, k % 10 == 0 ? 260 : 12)});
        inputs["texts"].push_back(randomText(rng, 10));
    }
    for (int k = 0; k < 40; ++k) {
        Texts possibilities;
        for (int p = 0; p < 6; ++p) possibilities.push_back(randomText(rng, 6));
        // n runs from 1 to 4 and the cutoff from 0.0 to 0.7, so both the limit and the cutoff get
        // to remove candidates.
        inputs["close"].push_back({{"word", randomText(rng, 6)},
                                   {"possibilities", possibilities},
                                   {"n", 1 + k % 4},
                                   {"cutoff", 0.1 * (k % 8)}});
    }
    // The product spreads over about 60 powers of ten, on both sides of the points where Python's
    // repr changes to exponent form.
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int k = 0; k < 200; ++k)
        inputs["floats"].push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));

    // The process id keeps test processes that run at the same time out of each other's files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("kovari-golden-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // python3 opens the file.
    std::ofstream(folder / "in.json") << inputs.dump();
    const std::string command = "python3 '" + (goldenDir / "make_golden.py").string() +
                                "' --eval '" + (folder / "in.json").string() + "' '" +
                                (folder / "out.json").string() + "'";
    // On failure the test returns here, so the folder stays and the printed command can be run
    // again by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const nlohmann::json expected = readJSON(folder / "out.json");
    // The results are already parsed into memory, so the folder can go before the comparison,
    // whatever that finds.
    std::filesystem::remove_all(folder);
    expectAgreement(expected);
}

}  // namespace
}  // namespace kovari
