// The YAML reader and its scalar typing.
#include <gtest/gtest.h>

#include "KovariVerify/MiniYAML.hpp"

namespace kovari {
namespace {

using Y = YAMLValue;
using Kind = YAMLValue::Kind;

Y str(const std::string& text) {
    return Y::string(text);
}
// A typed scalar that is not a string, given by its normalized text: "True" for yes, "31" for
// 0x1F. It does not equal str() of the same text, so the cases check the type as well as the text.
Y other(const std::string& text) {
    return Y::other(text);
}

// Runs single scalars through resolve, without the document reader. A text that narrowly misses a
// typed form has to stay a string with its spelling unchanged, so many accepted forms have a near
// miss beside them: NULL and nULL, Yes and yEs, 017 and 08, 1.0e+3 and 1e3.
TEST(YAMLScalar, TypesPlainScalarsAsYaml11) {
    struct Case {
        std::string text;
        Y expected;
    };
    // Colons make base 60: 190:20:30 is 190*3600 + 20*60 + 30 = 685230, and the sign covers the
    // whole, so -1:30 is -(60 + 30) = -90. A leading 0 means octal: 017 is 8 + 7 = 15, while 08
    // has a digit octal lacks and stays a string. 9223372036854775807 is the largest signed 64-bit
    // integer, and one more stays a string instead of overflowing. A float needs its dot, so 1e3
    // is a string. A date needs two-digit months and days and keeps its text as written.
    const std::vector<Case> cases = {
        {"", Y::null()},
        {"~", Y::null()},
        {"NULL", Y::null()},
        {"nULL", str("nULL")},
        {"Yes", other("True")},
        {"ON", other("True")},
        {"true", other("True")},
        {"No", other("False")},
        {"off", other("False")},
        {"yEs", str("yEs")},
        {"0b1010", other("10")},
        {"0x1F", other("31")},
        {"017", other("15")},
        {"-0", other("0")},
        {"+12", other("12")},
        {"1_000", other("1000")},
        {"190:20:30", other("685230")},
        {"-1:30", other("-90")},
        {"08", str("08")},
        {"09", str("09")},
        {"0o17", str("0o17")},
        {"9223372036854775807", other("9223372036854775807")},
        {"9223372036854775808", str("9223372036854775808")},
        {"1.5", other("1.5")},
        {".5", other("0.5")},
        {"1.0e+3", other("1000.0")},
        {"+2.", other("2.0")},
        {"-.inf", other("-inf")},
        {".Inf", other("inf")},
        {".NaN", other("nan")},
        {"1e3", str("1e3")},
        {"1.0e+20", other("1e+20")},
        // Past the double range a float is infinite, and below it zero with its sign (they used to
        // come out as 0.0).
        {"1.0e+309", other("inf")},
        {"-1.0e+309", other("-inf")},
        {"1.0e-400", other("0.0")},
        {"-1.0e-400", other("-0.0")},
        {"1.0e-310", other("1e-310")},
        // Sexagesimal floats are computed in base 60 (they used to come out as 0.0).
        {"1:30.5", other("90.5")},
        {"-1:30.0", other("-90.0")},
        {"2024-01-15", Y::date("2024-01-15")},
        {"2024-01-15 10:20:30 +09:00", Y::date("2024-01-15 10:20:30 +09:00")},
        {"2024-1-5", str("2024-1-5")},
    };
    for (const Case& c : cases) EXPECT_EQ(MiniYAML::resolve(c.text), c.expected) << c.text;
}

TEST(YAMLReader, ReadsDocuments) {
    // Without a value, expected means that the text is refused. That differs from Y::null(), which
    // an empty or comment-only document gives.
    struct Case {
        std::string text;
        std::optional<Y> expected;
    };
    // A plain key keeps its spelling in block style, so on stays "on", but is typed in a flow
    // mapping, where it becomes "True". A repeated key keeps its first place and takes the last
    // value. With a merge key the item's own entry wins, so y is 3, not 2. In "|2" the indent is
    // fixed at two, so two of the four spaces before y belong to the text. In a folded block a
    // more indented line keeps its line breaks. After "..." nothing is read, which is why the open
    // bracket there does no harm, while a second document is refused.
    const std::vector<Case> cases = {
        {"", Y::null()},
        {"# only\n  # comments\n", Y::null()},
        {"key: value # note", Y::map({{"key", str("value")}})},
        {"tag: a#b", Y::map({{"tag", str("a#b")}})},
        {"on: push", Y::map({{"on", str("push")}})},
        {"{on: push}", Y::map({{"True", str("push")}})},
        {"a: 1\nb: x\na: 2", Y::map({{"a", other("2")}, {"b", str("x")}})},
        {"base: &b {x: 1, y: 2}\nitem:\n  <<: *b\n  y: 3",
         Y::map({{"base", Y::map({{"x", other("1")}, {"y", other("2")}})},
                 {"item", Y::map({{"x", other("1")}, {"y", other("3")}})}})},
        {"- name: a\n  run: b", Y::list({Y::map({{"name", str("a")}, {"run", str("b")}})})},
        {"key:\n- a\n- b", Y::map({{"key", Y::list({str("a"), str("b")})}})},
        {"x: |\n  x\n  y\n", Y::map({{"x", str("x\ny\n")}})},
        {"x: |-\n  x\n  y\n", Y::map({{"x", str("x\ny")}})},
        {"x: >\n  x\n  y\n", Y::map({{"x", str("x y\n")}})},
        {"x: |+\n  x\n\n", Y::map({{"x", str("x\n\n")}})},
        {"x: >\n  a\n\n  b\n    c\n  d\n", Y::map({{"x", str("a\nb\n  c\nd\n")}})},
        {"x: |2\n    y\n", Y::map({{"x", str("  y\n")}})},
        {"x: |q\n  y", std::nullopt},
        {"x: 'it''s'", Y::map({{"x", str("it's")}})},
        {"x: \"\\u00e9\\x41\\t\"", Y::map({{"x", str("\xC3\xA9"
                                                     "A\t")}})},
        {"x: \"\\q\"", std::nullopt},
        {"x: \"\\ud800\"", std::nullopt},
        {"x: \"first\n  second\"", Y::map({{"x", str("first second")}})},
        {"x: \"open", std::nullopt},
        {"x: 'a' b", std::nullopt},
        {"---\nx: 1\n---\ny: 2", std::nullopt},
        {"x: 1\n...\nanything: [", Y::map({{"x", other("1")}})},
        {"--- x: 1", Y::map({{"x", other("1")}})},
        {"v: !!str 123", Y::map({{"v", other("123")}})},
        {"[a, [b, c], {d: e}]",
         Y::list({str("a"), Y::list({str("b"), str("c")}), Y::map({{"d", str("e")}})})},
        {"x: [a,\n  b]", Y::map({{"x", Y::list({str("a"), str("b")})}})},
        {"x: [a, # note\n  b]", std::nullopt},
        {"x: [a] b", std::nullopt},
        {"a:\n  b: c\td", Y::map({{"a", Y::map({{"b", str("c\td")}})}})},
        {"\tx: 1", std::nullopt},
        {"x: *missing", std::nullopt},
        {"plain: one\n  two\n  three", Y::map({{"plain", str("one two three")}})},
        {"a: 1\n b: 2", std::nullopt},
        {"- - a\n  - b\n-\n  c", Y::list({Y::list({str("a"), str("b")}), str("c")})},
        {"\"quoted key\": v", Y::map({{"quoted key", str("v")}})},
    };
    for (const Case& c : cases) EXPECT_EQ(MiniYAML::load(c.text), c.expected) << c.text;
}

TEST(YAMLReader, AnswersLookups) {
    auto doc = MiniYAML::load("on:\n  push:\n    branches: [main]\njobs:\n  b:\n    runs-on: x\n");
    ASSERT_TRUE(doc);
    // Lookups return pointers, null when the key is missing, so this one must hold before the
    // chain below dereferences it.
    ASSERT_NE((*doc)["jobs"], nullptr);
    EXPECT_EQ((*doc)["missing"], nullptr);
    EXPECT_TRUE(doc->mentions("branches"));
    // mentions searches nested keys and values alike and accepts part of a text: "branches" is a
    // key, and "mai" is found inside the value "main".
    EXPECT_TRUE(doc->mentions("mai"));
    EXPECT_FALSE(doc->mentions("workflow_call"));
    EXPECT_EQ(*(*(*doc)["jobs"])["b"]->pairs()->front().second.string(), "x");
    // string() answers only for strings; a typed scalar gives null even though it has text.
    EXPECT_EQ(Y::other("1").string(), nullptr);
    // Looking up a key in something that is not a mapping gives null rather than failing.
    EXPECT_EQ(str("x")["k"], nullptr);
}

// Model output may nest without end; the reader gives none instead of exhausting its stack.
TEST(YAMLReader, RefusesExcessiveNesting) {
    EXPECT_EQ(MiniYAML::load(std::string(10000, '[')), std::nullopt);
    EXPECT_EQ(MiniYAML::load("x: " + std::string(10000, '{')), std::nullopt);
    // Each "- " opens another list on the same line, so this nests 10000 deep without any
    // brackets.
    std::string dashes;
    for (int i = 0; i < 10000; ++i) dashes += "- ";
    EXPECT_EQ(MiniYAML::load(dashes + "x"), std::nullopt);
    std::string keys;
    // Key i is indented by i spaces, so the text grows with the square of the depth: 1000 levels
    // already need 499500 spaces.
    for (int i = 0; i < 1000; ++i) keys += std::string(i, ' ') + "k:\n";
    EXPECT_EQ(MiniYAML::load(keys), std::nullopt);
    // Fifty levels must still read, so the nesting limit cannot be lowered below that.
    std::string fine = std::string(50, '[') + std::string(50, ']');
    EXPECT_TRUE(MiniYAML::load(fine).has_value());
}

TEST(YAMLScalar, KeepsTheSourceOfTypedScalars) {
    EXPECT_EQ(MiniYAML::resolve("0x1F").text(), "31");
    // text() gives the normalized value and source() the spelling in the document, for callers
    // that need what was written.
    EXPECT_EQ(MiniYAML::resolve("0x1F").source(), "0x1F");
    EXPECT_EQ(MiniYAML::resolve("true").source(), "true");
    EXPECT_EQ(MiniYAML::resolve("plain").source(), "plain");
    // The source is no part of the value: yes and true are the same boolean.
    EXPECT_EQ(MiniYAML::resolve("yes"), MiniYAML::resolve("true"));
}

// Guards the alias bomb: each level aliasing the one before ten times used to copy every level in
// full, gigabytes at eight levels; past the bound on copies the document does not read.
TEST(YAMLReader, RefusesAliasBombs) {
    // Level i is a list of ten aliases to level i - 1, and a0 holds ten scalars, so level i
    // expands to 10^(i+1) of them: 1000 at a2 and a billion at a8. The text itself grows by only
    // eleven lines a level, so its length gives no warning.
    auto bomb = [](int levels) {
        std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
        for (int i = 1; i <= levels; ++i) {
            text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + "\n";
            for (int k = 0; k < 10; ++k) text += "  - *a" + std::to_string(i - 1) + "\n";
        }
        return text;
    };
    EXPECT_TRUE(MiniYAML::load(bomb(2)));  // a few hundred nodes: ordinary anchors still read
    EXPECT_FALSE(MiniYAML::load(bomb(8)));
    // Merge keys copy too.
    std::string merges = "a: &a {" + std::string("k: ") + std::string(100000, 'v') + "}\n";
    // The hundred merges copy one pair each, far fewer nodes than bomb(2) makes, but 100 * 100000
    // characters of text. The bound therefore has to weigh the length of what is copied and not
    // only the number of nodes.
    for (int i = 0; i < 100; ++i) merges += "m" + std::to_string(i) + ":\n  <<: *a\n";
    EXPECT_FALSE(MiniYAML::load(merges));
}

// Guards the flow mapping whose repeated-key check compared every key with every other.
TEST(YAMLReader, ReadsFlowMappingsWithManyKeys) {
    std::string text = "{";
    // Comparing each of the 50000 keys with those before it would take about 1.25 billion
    // comparisons.
    for (int i = 0; i < 50000; ++i)
        text += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    // Repeats a key from near the start: the size stays 50000, and k7 keeps its place at index 7
    // with the new value.
    text += "k7: last}";
    auto value = MiniYAML::load(text);
    ASSERT_TRUE(value);
    ASSERT_EQ(value->pairs()->size(), 50000u);
    EXPECT_EQ(value->pairs()->at(7).first, "k7");
    EXPECT_EQ(value->pairs()->at(7).second, str("last"));
}

}  // namespace
}  // namespace kovari
