// Tool definitions, their schema, and the coercion of a model's tool arguments.
#include <gtest/gtest.h>

#include "KovariKit/ToolDefinition.hpp"

namespace kovari {
namespace {

using Json = nlohmann::json;

// The text has to be valid JSON, because parse throws on malformed input before any decoding
// starts.
ToolArgument argument(std::string_view json) {
    return ToolArgument::fromJSON(Json::parse(json));
}

TEST(ToolArgument, DecodeOrder) {
    EXPECT_EQ(argument("20"), ToolArgument::ofInteger(20));
    EXPECT_EQ(argument("20.5"), ToolArgument::ofDouble(20.5));
    EXPECT_EQ(argument("\"20\""), ToolArgument::ofString("20"));
    EXPECT_EQ(argument("true"), ToolArgument::ofBoolean(true));
    // Null, arrays and objects all collapse into the same placeholder; their content is not kept.
    EXPECT_EQ(argument("null"), ToolArgument::ofOther("(object)"));
    EXPECT_EQ(argument("[]"), ToolArgument::ofOther("(object)"));
    EXPECT_EQ(argument("{}"), ToolArgument::ofOther("(object)"));
    // 2^64 - 1 does not fit a signed 64-bit integer, so it becomes a double, and the expected
    // literal rounds to the same double.
    EXPECT_EQ(argument("18446744073709551615"), ToolArgument::ofDouble(18446744073709551615.0));
    // Decision: an integral number written as a float is an integer.
    EXPECT_EQ(argument("20.0"), ToolArgument::ofInteger(20));
    // This value is integral too, but far outside the integer range, so it stays a double.
    EXPECT_EQ(argument("1e300"), ToolArgument::ofDouble(1e300));
}

// Each row gives one value and what the three getters make of it; nullopt means that the value
// cannot be read as that type.
TEST(ToolArgument, Getters) {
    using I = std::optional<std::int64_t>;
    using B = std::optional<bool>;
    using S = std::optional<std::string>;
    struct Case {
        ToolArgument value;
        S string;
        I integer;
        B boolean;
    };
    // For an integer, spaces and tabs around the digits are ignored, but a line feed is not; one
    // sign is allowed, and a number too large gives nullopt instead of being clamped. Boolean
    // words ignore case but are not trimmed, and the string "20" is none, although the integer -5
    // is true. A double is an integer only if it is whole and in range: 3.0 gives 3 and the string
    // "3", without ".0". A double is never a boolean here.
    const Case cases[] = {
        {ToolArgument::ofString("20"), "20", 20, std::nullopt},
        {ToolArgument::ofString(" 20\t"), " 20\t", 20, std::nullopt},
        {ToolArgument::ofString("\u3000+7 "), "\u3000+7 ", 7, std::nullopt},
        {ToolArgument::ofString("20\n"), "20\n", std::nullopt, std::nullopt},
        {ToolArgument::ofString("-"), "-", std::nullopt, std::nullopt},
        {ToolArgument::ofString("+-1"), "+-1", std::nullopt, std::nullopt},
        {ToolArgument::ofString("99999999999999999999"), "99999999999999999999", std::nullopt,
         std::nullopt},
        {ToolArgument::ofString(""), "", std::nullopt, std::nullopt},
        {ToolArgument::ofString("Yes"), "Yes", std::nullopt, true},
        {ToolArgument::ofString("NO"), "NO", std::nullopt, false},
        {ToolArgument::ofString("1"), "1", 1, true},
        {ToolArgument::ofString(" true"), " true", std::nullopt, std::nullopt},
        {ToolArgument::ofInteger(-5), "-5", -5, true},
        {ToolArgument::ofInteger(0), "0", 0, false},
        {ToolArgument::ofDouble(3.0), "3", 3, std::nullopt},
        {ToolArgument::ofDouble(0.5), "0.5", std::nullopt, std::nullopt},
        {ToolArgument::ofDouble(2.5), "2.5", std::nullopt, std::nullopt},
        {ToolArgument::ofDouble(1e300), "1e+300", std::nullopt, std::nullopt},
        {ToolArgument::ofDouble(std::numeric_limits<double>::quiet_NaN()), "nan", std::nullopt,
         std::nullopt},
        {ToolArgument::ofBoolean(true), "true", std::nullopt, true},
        {ToolArgument::ofOther("(object)"), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.string.value_or("<other>"));
        EXPECT_EQ(c.value.string(), c.string);
        EXPECT_EQ(c.value.integer(), c.integer);
        EXPECT_EQ(c.value.boolean(), c.boolean);
    }
    // Equality follows the floating-point rule, so a value holding NaN is not even equal to
    // itself.
    const auto nan = ToolArgument::ofDouble(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
}

TEST(ToolInvocation, FromJSONText) {
    const auto call =
        ToolInvocation::fromJSON("read", R"({"path": "a.txt", "limit": 20, "path": "b"})");
    EXPECT_EQ(call.name, "read");
    EXPECT_EQ(call.arguments.at("limit"), ToolArgument::ofInteger(20));
    EXPECT_EQ(call.arguments.at("path"), ToolArgument::ofString("b"));  // the last one wins
    // Empty text, JSON that is not an object, a cut-off object and invalid UTF-8 are all treated
    // alike: nothing is thrown, the name is kept, and the call has no arguments.
    for (const std::string bad : {"", "[1]", "{", "\"x\"", "{\"a\": \"\xff\"}"}) {
        const auto empty = ToolInvocation::fromJSON("grep", bad);
        EXPECT_EQ(empty.name, "grep");
        EXPECT_TRUE(empty.arguments.empty()) << bad;
    }
}

TEST(ToolDefinition, Schema) {
    using Parameter = ToolDefinition::Parameter;
    // Only "pattern" is marked as required and only "mode" lists choices, so "required" must hold
    // one name and just one property may have an "enum".
    const ToolDefinition tool{
        "grep",
        "파일 내용 검색",
        {Parameter{"pattern", Parameter::Kind::string, "정규식", true, {}},
         Parameter{"mode", Parameter::Kind::string, "모드", false, {"files", "lines"}},
         Parameter{"limit", Parameter::Kind::integer, "최대", false, {}}}};
    const Json expected = Json::parse(R"({
        "type": "function",
        "function": {"name": "grep", "description": "파일 내용 검색", "parameters": {
            "type": "object",
            "properties": {
                "pattern": {"type": "string", "description": "정규식"},
                "mode": {"type": "string", "description": "모드", "enum": ["files", "lines"]},
                "limit": {"type": "integer", "description": "최대"}},
            "required": ["pattern"]}}})");
    // Objects compare without regard to key order, while the order in "enum" and "required"
    // counts.
    EXPECT_EQ(tool.schema(), expected);
    const ToolDefinition none{
        "list", "", {Parameter{"all", Parameter::Kind::boolean, "", false, {}}}};
    // With no required parameter the key is still present, as an empty array and not as null or a
    // missing entry.
    EXPECT_EQ(none.schema()["function"]["parameters"]["required"], Json::array());
    // A kind name outside the supported set gives nullopt, so the caller has to handle it.
    EXPECT_EQ(Parameter::kindFrom("number"), std::nullopt);
    EXPECT_EQ(Parameter::kindFrom("boolean"), Parameter::Kind::boolean);
}

}  // namespace
}  // namespace kovari
