// The UTF-8 codec: strict checks and the maximal-subpart replacement both programs show.
#include <gtest/gtest.h>

#include <string>

#include "System/Utf8.hpp"

namespace kovari::sys {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

struct Utf8Case {
    std::string input;
    bool valid;
    std::string lossy;
};

const Utf8Case kCases[] = {
    {"", true, ""},
    {"plain ascii, longer than eight bytes", true, "plain ascii, longer than eight bytes"},
    {"한국어 \xF0\x9F\x98\x80", true, "한국어 \xF0\x9F\x98\x80"},
    // Sequences cut short are one maximal subpart each: one U+FFFD (the shell once gave 2 and 3).
    {"\xE2\x82", false, kFFFD},
    {"\xF0\x9F\x98", false, kFFFD},
    {"a\xE2\x82z", false, "a" + kFFFD + "z"},
    {"\xF0\x9F\x98"
     "abc",
     false, kFFFD + "abc"},
    // A byte that cannot start or continue a sequence is a subpart of its own.
    {"a\xFF\xC3", false, "a" + kFFFD + kFFFD},
    {"\x80\xBF", false, kFFFD + kFFFD},
    {"\xC0\xAF", false, kFFFD + kFFFD},                          // overlong lead bytes
    {"\xE0\x80\xAF", false, kFFFD + kFFFD + kFFFD},              // overlong: E0 needs A0..BF next
    {"\xED\xA0\x80", false, kFFFD + kFFFD + kFFFD},              // a surrogate
    {"\xF4\x90\x80\x80", false, kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
    {"\xF5", false, kFFFD},
    {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"12345678\xE2\x82", false, "12345678" + kFFFD},  // after an ASCII run of a whole word
};

TEST(Utf8, ValidityAndLossyDecoding) {
    for (const Utf8Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.input));
        EXPECT_EQ(isValidUtf8(c.input), c.valid);
        EXPECT_EQ(lossyUtf8(c.input), c.lossy);
        EXPECT_TRUE(isValidUtf8(lossyUtf8(c.input)));
        // Decoding scalar by scalar gives the same text as the lossy decoder.
        std::string rebuilt;
        for (std::size_t pos = 0; pos < c.input.size();)
            appendUtf8(rebuilt, decodeUtf8(c.input, pos));
        EXPECT_EQ(rebuilt, c.lossy);
    }
}

TEST(Utf8, ValidatorTakesTheBytesInAnyPieces) {
    for (const Utf8Case& c : kCases) {
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            Utf8Validator validator;
            validator.feed(std::string_view(c.input).substr(0, cut));
            validator.feed(std::string_view(c.input).substr(cut));
            EXPECT_EQ(validator.finish(), c.valid)
                << ::testing::PrintToString(c.input) << " cut " << cut;
        }
    }
    Utf8Validator pending;
    pending.feed("\xE2\x82");
    EXPECT_TRUE(pending.valid());    // nothing wrong yet
    EXPECT_FALSE(pending.finish());  // but the text ends inside a sequence
}

TEST(Utf8, EncodesScalarsAndRefusesNonScalars) {
    struct Encode {
        char32_t scalar;
        std::string bytes;
    };
    const Encode cases[] = {
        {U'A', "A"},
        {0x7FF, "\xDF\xBF"},
        {0xAC00, "\xEA\xB0\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, kFFFD},
        {0x110000, kFFFD},
    };
    for (const Encode& c : cases) {
        std::string out;
        appendUtf8(out, c.scalar);
        EXPECT_EQ(out, c.bytes) << static_cast<std::uint32_t>(c.scalar);
    }
}

}  // namespace
}  // namespace kovari::sys
