// Random bytes through the text toolkit: nothing crashes, hangs or lets invalid UTF-8 out.
#include <gtest/gtest.h>

#include <random>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/AnswerText.hpp"
#include "KovariKit/InfraQuery.hpp"
#include "KovariKit/LineDiff.hpp"
#include "KovariKit/OrderedJSON.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {
namespace {

// Bytes biased towards the ones the parsers care about, plus broken UTF-8.
std::string randomBytes(std::mt19937& rng) {
    static const std::string pieces[] = {
        "{",    "}",   "[",     "]",     "\"", "\\",   "\\u",      "d83d",
        ",",    ":",   "1",     "-",     ".",  "e",    "true",     "\n",
        "\r",   " ",   "```",   "가",    "😀",  "\xff", "\xe2\x82", "\xed\xa0\x80",
        "\x1c", "a.b", "kind:", "FROM x"};
    std::uniform_int_distribution<std::size_t> count(0, 40);
    // The bounds are inclusive, hence the - 1; without it the pick could read past the array.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string out;
    for (std::size_t k = count(rng); k > 0; --k) out += pieces[pick(rng)];
    return out;
}

TEST(BadInput, NeverCrashesAndKeepsTextValid) {
    // The fixed seed repeats the same inputs on a given standard library, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = randomBytes(rng);
        const std::string text = sys::lossyUtf8(bytes);
        ASSERT_TRUE(sys::isValidUtf8(text));
        // Most random input is not JSON, so a refusal is fine; only a parsed value must print as
        // valid UTF-8.
        if (const auto value = OrderedJSON::parse(bytes)) {
            ASSERT_TRUE(sys::isValidUtf8(value->pythonString())) << bytes;
        }
        for (const auto& line : pyLines(text)) ASSERT_TRUE(sys::isValidUtf8(line));
        for (const auto& word : pyWords(text)) ASSERT_TRUE(sys::isValidUtf8(word));
        // These take the raw bytes, so they must repair broken UTF-8 themselves. The calls below
        // with discarded results only have to return.
        ASSERT_TRUE(sys::isValidUtf8(AnswerFixes::fixFences(bytes)));
        ASSERT_TRUE(sys::isValidUtf8(AnswerFixes::fixIdentifiers(bytes, text, {}).text));
        (void)InfraQuery::parsePlan(bytes);
        (void)AnswerText::parts(text);
        (void)LineDiff::lines(text, bytes, 1);
    }
}

}  // namespace
}  // namespace kovari
