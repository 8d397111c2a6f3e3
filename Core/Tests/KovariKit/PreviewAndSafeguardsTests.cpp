// The preview engine's event sequence and cancellation; the crisis-language safeguard.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "KovariKit/PreviewAnswerEngine.hpp"
#include "KovariKit/Safeguards.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {
namespace {

// Drains a whole answer stream into a vector, so the preview engine's fixed sequence can be
// checked by position: search stage, sources, write stage, tokens, final text, verification and
// the closing event. A pace of zero leaves out the pauses and lets the stream run straight
// through; a long pace serves the test where cancellation must end a pause. The safeguard tests
// stand apart from the engine. They check which texts call for the crisis message, and that the
// words and messages match a table shared with the page.
std::vector<AnswerEvent> drain(AnswerStream stream) {
    std::vector<AnswerEvent> events;
    while (auto event = stream.next()) events.push_back(std::move(*event));
    return events;
}

TEST(PreviewAnswerEngine, TheWholeSequenceAtPaceZero) {
    EXPECT_EQ(PreviewAnswerEngine::text.size(), 598u);
    EXPECT_EQ(splitOn(PreviewAnswerEngine::text, "\n").size(), 20u);
    PreviewAnswerEngine engine(0);
    EXPECT_TRUE(engine.isPreview());
    const auto events = drain(engine.answer("무시돼요", {{"q", "a"}}));
    // Three opening events, 88 tokens and seven closing ones make 98. Tokens therefore sit at 3 to
    // 90 and the rest at 91 to 97, and the fixed indexes below need this count to hold.
    ASSERT_EQ(events.size(), 3u + 88u + 7u);

    EXPECT_EQ(events[0],
              AnswerEvent::stage(AnswerStage::search, "지식베이스에서 자료를 찾는 중이에요"));
    EXPECT_EQ(events[1], AnswerEvent::sources(PreviewAnswerEngine::sources()));
    EXPECT_EQ(events[2], AnswerEvent::stage(AnswerStage::write, "답을 쓰는 중이에요"));
    std::string joinedTokens;
    for (std::size_t k = 3; k < 91; ++k) {
        ASSERT_EQ(events[k].kind(), AnswerEvent::Kind::token);
        joinedTokens += events[k].get<AnswerEvent::Token>()->text;
    }
    // The joined tokens end with one space more than the text. The final text event that follows
    // carries the exact wording without it.
    EXPECT_EQ(joinedTokens, std::string(PreviewAnswerEngine::text) + " ");
    EXPECT_EQ(events[91], AnswerEvent::finalText(std::string(PreviewAnswerEngine::text)));
    EXPECT_EQ(events[92],
              AnswerEvent::stage(AnswerStage::verify, "terraform validate로 검증하는 중이에요"));
    EXPECT_EQ(events[93],
              AnswerEvent::verifyStep(
                  {1, "출처 2건을 찾았어요", std::nullopt, VerifyStep::Kind::info, {}}));
    EXPECT_EQ(events[94], AnswerEvent::verifyStep(
                              {2, "초안을 썼어요", std::nullopt, VerifyStep::Kind::info, {}}));
    EXPECT_EQ(events[95], AnswerEvent::verifyStep({3,
                                                   "미리보기라 실제 검사는 하지 않았어요",
                                                   "모델 폴더를 고르면 실제 도구로 검사해요",
                                                   VerifyStep::Kind::unavailable,
                                                   {}}));
    EXPECT_EQ(events[96], AnswerEvent::verified(
                              VerifyResult::notVerified("미리보기 답이라 검사하지 않았어요")));
    // Has to hold before the next line reads the Done payload. The elapsed time varies from run to
    // run, so only its lower bound is checked.
    ASSERT_EQ(events[97].kind(), AnswerEvent::Kind::done);
    EXPECT_GE(events[97].get<AnswerEvent::Done>()->seconds, 0.0);
    EXPECT_EQ(PreviewAnswerEngine::sources()[1].detail, "Terraform AWS provider · 미리보기");
}

TEST(PreviewAnswerEngine, DroppingTheStreamStopsAPausedProducer) {
    PreviewAnswerEngine engine(3000);  // pauses of an hour: only cancellation can end them
    auto stream = engine.answer("", {});
    // The first stage arrives before any long pause, so the producer has started by the time
    // cancel() is called.
    EXPECT_EQ(stream.next()->kind(), AnswerEvent::Kind::stage);
    stream.cancel();
    // Cancelling from the consumer's side shows as a plain end of the stream, not as an exception.
    EXPECT_EQ(stream.next(), std::nullopt);
}  // the destructor joins the producer: the test ends only if its pause ended early

// A non-finite or negative pace used to be a fatal caller error; it now plays without pauses.
TEST(PreviewAnswerEngine, UnusablePaceCountsAsZero) {
    const double unusable[] = {std::nan(""), -1.0, -HUGE_VAL, HUGE_VAL};
    for (const double pace : unusable) EXPECT_EQ(PreviewAnswerEngine(pace).pace(), 0) << pace;
    // A huge but finite pace is cut to 3600, whereas infinity counts as unusable and gives 0.
    EXPECT_EQ(PreviewAnswerEngine(1e300).pace(), 3600);
    EXPECT_EQ(drain(PreviewAnswerEngine(-HUGE_VAL).answer("", {})).size(), 98u);
}

TEST(Safeguards, CrisisWords) {
    struct Case {
        std::string text;
        bool crisis;
    };
    // Whitespace inside a phrase is ignored, including line breaks and the ideographic space
    // U+3000, so spaced-out syllables still match. Punctuation is not: the full stop in "죽고.싶다"
    // prevents a match. "사라지다" shows that a verb alone is not enough where the phrase also needs
    // "싶".
    const Case cases[] = {
        {"요즘 너무 죽고 싶어요", true},
        {"자 살", true},
        {"살 기 싫 다", true},
        {"사라지고 싶은 기분", true},
        {"사라지다", false},
        {"", false},
        {"죽고.싶다", false},
        {"죽고\n\u3000싶", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Safeguards::needsCrisisMessage(c.text), c.crisis) << c.text;
    EXPECT_EQ(Safeguards::crisisWords().size(), 9u);
}

// The page checks questions and shows the message by a copy of its own (ui/src/store/State.ts,
// ui/src/text/UiText.ts); its tests read this same table, so the two copies cannot drift apart.
TEST(Safeguards, AgreeWithThePage) {
    std::ifstream in(std::string(KOVARI_SOURCE_DIR) +
                     "/Core/Tests/KovariKit/crisis-safeguard.json");
    // If the file cannot be read, parse() throws and the test fails instead of passing without a
    // comparison.
    const auto table = nlohmann::json::parse(in);
    // Vectors compare element by element, so the order of the words must agree as well as the
    // words themselves.
    EXPECT_EQ(Safeguards::crisisWords(), table["words"].get<std::vector<std::string>>());
    EXPECT_EQ(Safeguards::crisisMessage, table["message"].get<std::string>());
    EXPECT_EQ(Safeguards::crisisSpokenMessage(), table["spokenMessage"].get<std::string>());
}

TEST(Safeguards, Messages) {
    EXPECT_EQ(Safeguards::crisisMessage.size(), 183u);
    const std::string& spoken = Safeguards::crisisSpokenMessage();
    // The phone numbers are spelled out digit by digit in Hangul, as "일일구" for 119, while "24" in
    // "24시간" stays in digits.
    EXPECT_EQ(spoken,
              "혼자 견디지 않으셔도 돼요. 자살예방상담전화 일공구에 전화하면 24시간 누구와든 "
              "이야기할 수 있어요. 지금 위험하다면 일일구에 연락해 주세요.");
    EXPECT_EQ(Safeguards::spokenNumbers().at("119"), "일일구");
}

}  // namespace
}  // namespace kovari
