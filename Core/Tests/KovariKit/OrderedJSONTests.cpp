// OrderedJSON: the lenient ordered parser, Python str() printing and structural equality.
#include <gtest/gtest.h>

#include "KovariKit/OrderedJSON.hpp"

namespace kovari {
namespace {

std::string printed(std::string_view text) {
    const auto value = OrderedJSON::parse(text);
    return value ? value->pythonString() : "<none>";
}

TEST(OrderedJSON, ParsesAndPrintsLikePythonStr) {
    struct Case {
        std::string json;
        std::string python;
    };
    // A repeated key keeps its first place but takes the last value, so a:1, b:2, a:3 prints a as
    // 3 before b. Whole numbers print without a fraction up to 999999999999999; 1e15 gets ".0". A
    // lone surrogate becomes U+FFFD and the character after it is kept.
    const Case cases[] = {
        {R"({"b":1,"a":2})", "{'b': 1, 'a': 2}"},
        {R"({"a":1,"b":2,"a":3})", "{'a': 3, 'b': 2}"},
        {"3.0", "3"},
        {"2.5", "2.5"},
        {"-0", "0"},
        {"1e15", "1000000000000000.0"},
        {"999999999999999", "999999999999999"},
        {"1e400", "inf"},
        {" true ", "True"},
        {"null", "None"},
        {R"("bare")", "bare"},
        {R"(["it's", "a\\b"])", "['it's', 'a\\b']"},
        {R"([1, true, null, [], {}])", "[1, True, None, [], {}]"},
        {R"({"k": {"n": [1.5, "x"]}})", "{'k': {'n': [1.5, 'x']}}"},
        {"+1", "1"},
        {"01", "1"},
        {".5", "0.5"},
        {"5.", "5"},
        {"-.5e1", "-5"},
        {R"("\ud83d\ude00")", "😀"},
        {R"("\ud83dx")", "\uFFFDx"},
        {R"("\ude00\u0041")", "\uFFFDA"},
        {R"("\ud83d\u0041")", "\uFFFDA"},
        {R"("\t\/\"")", "\t/\""},
        {"\"\xff\"", "\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed(c.json), c.python) << c.json;
    // A repeated key in decomposed form replaces the composed one and keeps its text.
    EXPECT_EQ(printed("{\"\u00e9\":1,\"x\":2,\"e\u0301\":3}"), "{'\u00e9': 3, 'x': 2}");
    // Lookup treats the two spellings of a key as one, just as the parser does for repeated keys.
    EXPECT_EQ(OrderedJSON::parse("{\"\u00e9\":1}")->find("e\u0301")->number(), 1.0);
}

TEST(OrderedJSON, RejectsWhatIsNotExactlyOneValue) {
    // The leniency with numbers has limits: "+1", "01" and "5." parse, but two signs, a bare sign
    // or an exponent without digits do not.
    const std::string bad[] = {
        "[1,]",   R"({"a":1,})", R"({"a" 1})", "'x'",       "foo",   "1.2.3",
        "-1-2",   "\"a\tb\"",    R"("\u12")",  R"("\x")",   "truex", "[true false]",
        "",       "   ",         "[1] 2",      "e5",        "1e",    "+",
        "\"open", "{",           "[",          R"({"a":})", "{1:2}", "--1",
    };
    for (const auto& text : bad) EXPECT_EQ(OrderedJSON::parse(text), std::nullopt) << text;
}

TEST(OrderedJSON, DeepNestingGivesNoneInsteadOfCrashing) {
    // Recursion without a depth limit could exhaust the stack here. The limit lies somewhere from
    // 100 to below 100,000 levels; the test does not fix it more closely.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(OrderedJSON::parse(deep), std::nullopt);
    const std::string fine = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(OrderedJSON::parse(fine));
}

TEST(OrderedJSON, Accessors) {
    const auto object = OrderedJSON::parse(R"({"b":1,"a":"x","b2":[1]})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->kind(), OrderedJSON::Kind::object);
    ASSERT_EQ(object->pairs().size(), 3u);
    EXPECT_EQ(object->pairs()[0].first, "b");
    EXPECT_EQ((*object)["a"]->string(), "x");
    // A missing key gives an empty optional here, while find() gives a null pointer. Asking a
    // value for a kind it does not have also gives an empty result.
    EXPECT_EQ((*object)["zz"], std::nullopt);
    EXPECT_EQ(object->string(), std::nullopt);
    EXPECT_EQ(object->array(), std::nullopt);
    const auto array = OrderedJSON::parse("[1]");
    EXPECT_TRUE(array->pairs().empty());
    EXPECT_EQ(array->find("a"), nullptr);
    EXPECT_EQ(OrderedJSON::parse("\"s\"")->find("s"), nullptr);
    EXPECT_EQ(array->array()->size(), 1u);
    EXPECT_EQ(array->elements()[0].number(), 1.0);
}

TEST(OrderedJSON, StructuralEquality) {
    // The order of pairs counts, so two objects with the same members can differ.
    EXPECT_NE(OrderedJSON::parse(R"({"a":1,"b":2})"), OrderedJSON::parse(R"({"b":2,"a":1})"));
    EXPECT_EQ(OrderedJSON::parse("1"), OrderedJSON::parse("1.0"));
    EXPECT_EQ(OrderedJSON::parse("0"), OrderedJSON::parse("-0"));
    EXPECT_EQ(OrderedJSON::parse("[null]"), OrderedJSON::parse("[ null ]"));
    // Keys in composed and decomposed form are the same key.
    EXPECT_EQ(OrderedJSON::parse("{\"\u00e9\":1}"), OrderedJSON::parse("{\"e\u0301\":1}"));
    // NaN is unequal to itself, and a value holding it follows that rule. The check calls
    // operator== directly.
    const auto nan = OrderedJSON::makeNumber(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
}

}  // namespace
}  // namespace kovari
