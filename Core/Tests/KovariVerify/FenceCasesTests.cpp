// The table of fence cases that the page's tests read too: the answer's parts, and the blocks
// verification checks, are the blocks the page shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "KovariKit/AnswerText.hpp"
#include "KovariKit/Fences.hpp"
#include "KovariVerify/CodeAnswer.hpp"

namespace kovari {
namespace {

nlohmann::json fenceCases() {
    std::ifstream in(std::string(KOVARI_SOURCE_DIR) + "/Core/Tests/KovariKit/fence-cases.json");
    return nlohmann::json::parse(in);
}

// Guards a fence read anywhere on a line: a YAML block scalar holding an indented fence cut a
// workflow in two for verification while the page showed it whole, so an error after the inner
// fence was never seen.
TEST(FenceCases, ReadAsThePageReadsThem) {
    const nlohmann::json table = fenceCases();
    ASSERT_FALSE(table["cases"].empty());
    for (const nlohmann::json& c : table["cases"]) {
        const std::string text = c["text"];
        std::vector<AnswerPart> want;
        for (const nlohmann::json& part : c["parts"])
            want.push_back(part["kind"] == "code" ? AnswerPart::code(part["language"], part["text"])
                                                  : AnswerPart::prose(part["text"]));
        EXPECT_EQ(AnswerText::parts(text), want) << c["name"];

        // The closed blocks are the ones verification reads, by the key of their text as shown,
        // and a shell block left open at the end, which is the same block.
        std::vector<std::string> keys;
        for (const AnswerPart& part : want)
            if (part.kind == AnswerPart::Kind::code) keys.push_back(AnswerText::codeKey(part.text));
        if (const auto open = AnswerText::openCode(text);
            open && !CodeAnswer::isShLang(open->language) &&
            !(open->language.empty() && CodeAnswer::looksLikeCommands(open->text)))
            keys.pop_back();
        std::vector<std::string> read;
        const CodeAnswer answer(text);
        for (const CodeAnswer::Block& block : answer.blocks()) read.push_back(block.key());
        EXPECT_EQ(read, keys) << c["name"];

        // The answer has code when the page shows a block, ~~~ fences included: an answer whose
        // code was all in ~~~ fences got no check.
        const bool shown = std::any_of(want.begin(), want.end(), [](const AnswerPart& part) {
            return part.kind == AnswerPart::Kind::code;
        });
        EXPECT_EQ(opensFencedBlock(text), shown) << c["name"];
    }
}

}  // namespace
}  // namespace kovari
