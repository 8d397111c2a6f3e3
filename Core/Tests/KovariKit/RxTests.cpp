// Rx and RxMatch over ICU: Python-like operations, scalar lengths, literal substitution.
#include <gtest/gtest.h>

#include <thread>

#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {
namespace {

using Texts = std::vector<std::string>;

// The list has one entry per match: group 1 if the pattern has a group, otherwise the whole match.
// Later groups are ignored, so (\w)(\d) gives only the letters. A group that took no part gives an
// empty string instead of dropping the entry, so "x1 x" gives "1" and "".
TEST(Rx, FindAllTakesGroupOneOrTheWholeMatch) {
    EXPECT_EQ(Rx(R"(\d+)").findAll("a1b22c"), (Texts{"1", "22"}));
    EXPECT_EQ(Rx(R"((\d+))").findAll("a1b22c"), (Texts{"1", "22"}));
    EXPECT_EQ(Rx(R"(x(\d)?)").findAll("x1 x"), (Texts{"1", ""}));
    EXPECT_EQ(Rx(R"((\w)(\d))").findAll("a1 b2"), (Texts{"a", "b"}));
    EXPECT_EQ(Rx("z").findAll("abc"), Texts{});
}

// match and at are tied to the start of the subject but not to its end, so "ab" matches "abc"
// while "b+" fails on "abbc".
TEST(Rx, MatchIsAnchoredSearchIsNot) {
    const Rx mid("b+");
    EXPECT_FALSE(mid.match("abbc"));
    EXPECT_TRUE(mid.search("abbc"));
    EXPECT_FALSE(mid.at("abbc"));
    ASSERT_TRUE(mid.find("abbc"));
    EXPECT_EQ(mid.find("abbc")->text(), "bb");
    EXPECT_TRUE(Rx("ab").match("abc"));
    EXPECT_EQ(Rx("ab").at("abc")->text(), "ab");
}

TEST(Rx, CountFirstAndBeforeFirstMatch) {
    const Rx digits(R"(\d)");
    EXPECT_EQ(digits.count("none"), 0);
    EXPECT_EQ(digits.first("none"), std::nullopt);
    EXPECT_EQ(digits.beforeFirstMatch("none"), "none");
    EXPECT_EQ(digits.count("a1b2c3"), 3);
    EXPECT_EQ(digits.first("가1"), "1");
    EXPECT_EQ(digits.beforeFirstMatch("가나1다"), "가나");
}

TEST(Rx, MatchPositionsAndLengthsAreScalars) {
    const auto emoji = Rx(".").find("😀");
    ASSERT_TRUE(emoji);
    EXPECT_EQ(emoji->length(), 1);
    EXPECT_EQ(emoji->text(), "😀");
    // The subject is x, e, U+0301. The dot takes the combining mark as a scalar of its own, so the
    // length is 2 although a reader sees one letter.
    const auto accent = Rx("e.").find("xe\u0301");
    ASSERT_TRUE(accent);
    EXPECT_EQ(accent->length(), 2);
    EXPECT_EQ(accent->range().begin, 1u);
    EXPECT_EQ(accent->before(), "x");
    // A lone surrogate half of the emoji is not a scalar boundary: no match at all.
    EXPECT_EQ(Rx(R"(\uD83D)").find("😀"), std::nullopt);
    EXPECT_EQ(Rx(R"(\uD83D)").findAll("😀"), Texts{});
}

TEST(Rx, Groups) {
    const auto m = Rx(R"((a)(x)?(b))").find("zab");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(0), m->text());
    EXPECT_EQ(m->group(1), "a");
    // Group 2 exists but took no part, group 4 does not exist; both give nullopt, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(m->group(2), std::nullopt);
    EXPECT_EQ(m->group(3), "b");
    EXPECT_EQ(m->group(4), std::nullopt);
    EXPECT_EQ(m->source(), "zab");
}

TEST(Rx, SubstitutesLiterallyOrThroughAFunction) {
    // A string replacement is inserted as it stands: neither $1 nor the backslash has a special
    // meaning. Only the function form can use the match.
    EXPECT_EQ(Rx(R"((\d))").sub("a1b2", "$1\\"), "a$1\\b$1\\");
    EXPECT_EQ(Rx("[a-z]+").sub("ab 12 cd", [](const RxMatch& m) { return uppercased(m.text()); }),
              "AB 12 CD");
    EXPECT_EQ(Rx("q").sub("none", "x"), "none");
    // An empty pattern matches before each character and once at the end, so two characters get
    // three dashes.
    EXPECT_EQ(Rx("").sub("ab", "-"), "-a-b-");
}

TEST(Rx, EscapeMatchesOnlyLiterally) {
    const std::string special = "a.*[]b(c)|{1}^$?+\\#-";
    const Rx literal(Rx::escape(special));
    EXPECT_TRUE(literal.search("x" + special + "y"));
    EXPECT_FALSE(literal.search("ax*[]b(c)|{1}^$?+\\#-"));
    // In ICU, \E closes a \Q quotation, so an escape that merely wrapped the text in \Q and \E
    // would end too early here.
    EXPECT_TRUE(Rx(Rx::escape("x\\Ey")).search("x\\Ey"));
}

TEST(Rx, Options) {
    EXPECT_TRUE(Rx::i("TERRAFORM").search("terraform"));
    EXPECT_FALSE(Rx("a.b").search("a\nb"));
    EXPECT_TRUE(Rx("a.b", Rx::dotAll).search("a\nb"));
    EXPECT_EQ(Rx("^x", Rx::multiline).count("x\nx"), 2);
    EXPECT_EQ(Rx("^x").count("x\nx"), 1);
    // Hangul letters are word characters for \b.
    EXPECT_FALSE(Rx(R"(\bhcl\b)").search("hcl로"));
    EXPECT_TRUE(Rx(R"(\bhcl\b)").search("hcl 로"));
}

TEST(Rx, PathologicalPatternStopsAtTheTimeLimit) {
    // The nested quantifiers can split the 40 letters in exponentially many ways, and the final
    // "!" makes each of them fail. Reaching the limit counts as no match, not as an error.
    const Rx catastrophic = Rx("(a+)+$").withTimeLimit(1);
    const std::string subject = std::string(40, 'a') + "!";
    EXPECT_FALSE(catastrophic.search(subject));
    EXPECT_EQ(catastrophic.findAll(subject), Texts{});
}

TEST(Rx, InvalidSubjectBytesAreReplacedFirst) {
    const auto m = Rx("b").find(
        "a\xff"
        "b");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->source(),
              "a\uFFFD"
              "b");
    EXPECT_EQ(m->before(), "a\uFFFD");
}

TEST(Rx, OnePatternServesManyThreads) {
    // One const object is shared without a lock. Each correct count adds 1, so 4 threads of 200
    // rounds must reach exactly 800.
    static const Rx words(R"(\w+)");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) good += words.count("하나 둘 셋") == 3;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 800);
}

TEST(RxDeathTest, AConstantThatDoesNotCompileStopsTheProgram) {
    EXPECT_DEATH(Rx("(unclosed"), "does not compile");
}

}  // namespace
}  // namespace kovari
