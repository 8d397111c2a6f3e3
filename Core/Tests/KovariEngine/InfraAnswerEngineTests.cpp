/*
 * Runs the answer engine against a scripted model and checks the events a question produces, from
 * loading the model to the closing event. Most tests queue replies on a fake model, wrap it with
 * `engineWith`, ask a question and read the stream to its end with `drain`. Only then do they look
 * at what the fake recorded, because the engine works on a thread of its own while the stream is
 * open. Later tests add a sample knowledge base, or the real terraform to force a rewrite. A few
 * tests skip the model and feed hand-built reports or text to the engine's static helpers.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeTextModel.hpp"
#include "InfraEngineFixture.hpp"
#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariKit/Prompts.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "Support/KnowledgeFixture.hpp"

namespace kovari {
namespace {

using testing::engineWith;
using testing::expectEvents;
using testing::FakeTextModel;
using testing::infoStep;

// What a reader of the stream got. Both fields can be filled: events that arrived before a failure
// stay beside its message.
struct Answered {
    std::vector<AnswerEvent> events;
    std::optional<std::string> error;
};

// Pulls events until `next()` gives an empty optional, the normal end. An exception from `next()`
// also ends the loop, but its text is kept as data so that a test can check the failure together
// with the events before it.
Answered drain(AnswerStream& stream) {
    Answered out;
    try {
        while (auto event = stream.next()) {
            out.events.push_back(*event);
        }
    } catch (const std::exception& error) {
        out.error = error.what();
    }
    return out;
}

TEST(InfraAnswerEngine, PlainAnswers) {
    const auto load = AnswerEvent::stage(AnswerStage::load, "모델을 준비하고 있어요");
    const auto progress = AnswerEvent::stage(AnswerStage::load, "불러오는 중");
    const auto write = AnswerEvent::stage(AnswerStage::write, "지식베이스 없이 답을 쓰고 있어요");
    // The fence has no language tag, so no tool can be chosen and a "not verified" verdict is
    // expected. The first case has no block at all and expects no verdict event.
    const std::string fenced = "보세요\n```\nhello world\n```\n";
    struct Case {
        std::string question;
        std::vector<std::string> pieces;
        std::vector<AnswerEvent> expected;
    };
    const Case cases[] = {
        {"안녕",
         {"안녕", "하세요"},
         {load, progress, write, AnswerEvent::token("안녕"), AnswerEvent::token("하세요"),
          infoStep(1, "초안을 썼어요 · 0초"), AnswerEvent::done(0)}},
        {"안녕",
         {fenced},
         {load, progress, write, AnswerEvent::token(fenced), infoStep(1, "초안을 썼어요 · 0초"),
          AnswerEvent::verified(VerifyResult::notVerified("어느 도구로 검사할지 알 수 없어요")),
          AnswerEvent::done(0)}},
    };
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeTextModel>();
        // A scripted reply is its pieces, then the error that ends it, if there is one. The last
        // flag is set only in the cancelling test.
        model->replies.push_back({c.pieces, std::nullopt, false});
        auto stream = engineWith(model)->answer(c.question, {});
        const auto answered = drain(stream);
        EXPECT_FALSE(answered.error);
        expectEvents(answered.events, c.expected);
        EXPECT_EQ(model->finishedCalls, 1);
        EXPECT_EQ(model->system, "SYSTEM");
    }
}

// Run on the calling thread, an answer gives the same events as its stream, every one of them
// from that thread (no hand-off between the model's reply and the receiver).
TEST(InfraAnswerEngine, AnswerHereGivesTheStreamsEventsOnTheCallingThread) {
    const std::vector<std::string> pieces = {"안녕", "하세요"};
    auto streamed = std::make_shared<FakeTextModel>();
    streamed->replies.push_back({pieces, std::nullopt, false});
    auto stream = engineWith(streamed)->answer("안녕", {});
    const auto expected = drain(stream);
    // The streamed run is the reference for the second half, so the test stops here if it failed.
    ASSERT_FALSE(expected.error);

    auto model = std::make_shared<FakeTextModel>();
    model->replies.push_back({pieces, std::nullopt, false});
    const auto caller = std::this_thread::get_id();
    std::vector<AnswerEvent> events;
    bool elsewhere = false;
    engineWith(model)->answerHere("안녕", {},
                                  [&](AnswerEvent event) {
                                      // Kept with "or", so a single event from another thread
                                      // stays recorded even when later ones come from the caller.
                                      elsewhere = elsewhere || std::this_thread::get_id() != caller;
                                      events.push_back(std::move(event));
                                  },
                                  {});
    expectEvents(events, expected.events);
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(model->finishedCalls, 1);

    std::stop_source stop;
    // The stop is requested before the call, so a reply that is ready to be read must still end in
    // `Cancelled`, thrown straight to the caller.
    stop.request_stop();
    auto cancelled = std::make_shared<FakeTextModel>();
    cancelled->replies.push_back({pieces, std::nullopt, false});
    EXPECT_THROW(engineWith(cancelled)->answerHere(
                     "안녕", {}, [](AnswerEvent) {}, stop.get_token()),
                 Cancelled);
}

TEST(InfraAnswerEngine, FailuresEndTheStreamAndReleaseTheModelOnce) {
    auto failing = std::make_shared<InfraAnswerEngine>();
    // The loader is replaced directly, without `engineWith`. What it throws must reach the reader
    // through `next()` with its text unchanged. It reports no progress, so one event is left
    // before the failure.
    failing->load = [](const std::function<void(const std::string&)>&,
                       std::stop_token) -> std::shared_ptr<TextModel> {
        throw std::runtime_error("모델을 불러오지 못했어요");
    };
    auto stream = failing->answer("q", {});
    const auto loadFailure = drain(stream);
    EXPECT_EQ(loadFailure.error, "모델을 불러오지 못했어요");
    ASSERT_EQ(loadFailure.events.size(), 1u);

    auto model = std::make_shared<FakeTextModel>();
    model->replies.push_back({{"a", "b"}, "llama-server의 답을 읽지 못했어요: x", false});
    auto failed = engineWith(model)->answer("q", {});
    const auto replyFailure = drain(failed);
    EXPECT_EQ(replyFailure.error, "llama-server의 답을 읽지 못했어요: x");
    // Pieces sent before the error are still delivered, and nothing follows them: no draft step
    // and no closing event.
    EXPECT_EQ(replyFailure.events.back(), AnswerEvent::token("b"));
    EXPECT_EQ(model->finishedCalls, 1);
}

TEST(InfraAnswerEngine, CancellingWhileTokensStream) {
    auto model = std::make_shared<FakeTextModel>();
    model->replies.push_back({{"a"}, std::nullopt, true});
    auto stream = engineWith(model)->answer("q", {});
    // Stops at the first token, so that the cancel below lands while the reply is under way and
    // not during loading.
    while (auto event = stream.next()) {
        if (event->kind() == AnswerEvent::Kind::token) {
            break;
        }
    }
    stream.cancel();
    stream = AnswerStream::failed(nullptr);  // joins the engine's thread
    // The count is settled only because the assignment above waited for the thread. Read any
    // earlier, the model might not have been released yet.
    EXPECT_EQ(model->finishedCalls, 1);
}

// Guards the answer read to its end however long a server that ignores the token limit made it:
// past the bytes the limit allows, the answer is cut there (never inside a character), the stage
// says so, and nothing after it is read.
TEST(InfraAnswerEngine, AnAnswerPastTheTokenLimitIsCutThere) {
    const std::size_t limit = Prompts::replyBytes(Prompts::answerMaxTokens);
    // One single-byte letter, then three-byte characters, so characters end at 1, 4, 7 and so on.
    // With a limit of 12 the cut must fall at 1 + 11 / 3 * 3 = 10, since the next character would
    // end at 13.
    std::string hangul = "a";
    while (hangul.size() < (1u << 20)) hangul += "가";
    struct Case {
        std::vector<std::string> pieces;
        std::string answer;
        bool cut;
    };
    // Many small pieces, one huge piece, and an answer of exactly the limit. The last one, limit -
    // 1 bytes plus one more, must pass whole: the limit itself is still allowed.
    const Case cases[] = {
        {std::vector<std::string>(1024, std::string(1024, 'x')), std::string(limit, 'x'), true},
        {{hangul}, hangul.substr(0, 1 + (limit - 1) / 3 * 3), true},
        {{std::string(limit - 1, 'y'), "z"}, std::string(limit - 1, 'y') + "z", false},
    };
    const auto cutStage =
        AnswerEvent::stage(AnswerStage::write, "답이 너무 길어서 여기서 끊었어요");
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeTextModel>();
        model->replies.push_back({c.pieces, std::nullopt, false});
        auto stream = engineWith(model)->answer("안녕", {});
        const auto answered = drain(stream);
        EXPECT_FALSE(answered.error);
        std::string answer;
        std::optional<std::size_t> cutAt;
        // Tokens are joined before comparing, because the cases fix the text of the answer and not
        // how it is split into events.
        for (std::size_t i = 0; i < answered.events.size(); ++i) {
            if (const auto* token = answered.events[i].get<AnswerEvent::Token>())
                answer += token->text;
            if (answered.events[i] == cutStage) cutAt = i;
        }
        // Sizes are compared first, and the text through a plain bool, so a failure prints two
        // numbers instead of two very long strings.
        EXPECT_EQ(answer.size(), c.answer.size());
        EXPECT_TRUE(answer == c.answer);
        // Must stop the test on a mismatch, since `cutAt` is dereferenced below whenever a cut is
        // expected.
        ASSERT_EQ(cutAt.has_value(), c.cut);
        if (c.cut) {
            EXPECT_EQ(answered.events[*cutAt - 1].kind(), AnswerEvent::Kind::token);
        }
        // Guards a cut answer that looked finished: its end says whether it was cut.
        const auto* done = answered.events.back().get<AnswerEvent::Done>();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->cut, c.cut);
    }
}

// A block left open is said in the record as it is, not as "검사할 코드가 없어요".
TEST(InfraAnswerEngine, TheStepsNameABlockLeftOpen) {
    InfraVerify::Report report;
    // On its own, a missing entry gives the "검사할 코드가 없어요" step. It is filled here to show that the
    // unfinished block takes precedence over it.
    report.missing = {"Terraform 설정 코드가 든 ```hcl 코드 블록이 없어요."};
    report.unfinished =
        InfraVerify::Unchecked{"x", "답이 너무 길어서 끊긴 코드라 검사하지 않았어요", "끊긴 코드"};
    // The same block stands in both fields, yet a single step is expected: it must not be named
    // twice.
    report.unchecked = {*report.unfinished};
    const auto steps = InfraAnswerEngine::steps(report);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].title, "검증 못 함 · 답이 너무 길어서 끊긴 코드라 검사하지 않았어요");
    EXPECT_EQ(steps[0].kind, VerifyStep::Kind::unavailable);
}

TEST(InfraAnswerEngine, CutsTheQuestionAndTheHistory) {
    auto model = std::make_shared<FakeTextModel>();
    std::vector<Exchange> history;
    for (int i = 0; i < 5; ++i) {
        // One character past the limit of 4000, the smallest answer that has to be cut. The text
        // is ASCII, so this test does not tell bytes from characters.
        history.push_back({"q" + std::to_string(i), std::string(4001, 'a')});
    }
    auto stream = engineWith(model)->answer(std::string(4001, 'x'), history);
    // The result is not needed, but the stream has to be read to its end before the fake's records
    // are looked at.
    drain(stream);
    // Of five exchanges the last two remain, q3 and q4, still oldest first.
    ASSERT_EQ(model->history.size(), 2u);
    EXPECT_EQ(model->history[0].question, "q3");
    EXPECT_EQ(model->history[1].answer.size(), 4000u);
    EXPECT_EQ(model->userTexts.at(0), std::string(4000, 'x'));
}

TEST(InfraAnswerEngine, VerificationStepsFromAReport) {
    using Check = InfraVerify::Check;
    InfraVerify::Report report;
    // Eight checks become five steps: the two `my-tool` passes merge into one, and the last two
    // entries add none. Three listed errors read "오류 3개", while a failed check with an empty list
    // still counts as one error.
    report.checks = {Check{"kubeconform", false, "bad", std::nullopt, false, {"1", "2", "3"}, {}},
                     Check{"hadolint", false, "", std::nullopt, false, {}, {}},
                     Check{"actionlint", true, "", std::nullopt, true, {}, {}},
                     Check{"my-tool", true, "", std::nullopt, false, {}, {}},
                     Check{"my-tool", true, "", std::nullopt, false, {}, {}},
                     Check{"helm", false, "", std::string("helm이 없어요"), false, {}, {}},
                     // The blocks kubeconform and actionlint passed, split from those they
                     // flagged: the tools are not also named as passed (once they read "실패"
                     // and "통과" both).
                     Check{"kubeconform", true, "", std::nullopt, false, {}, {"4"}},
                     Check{"actionlint", true, "", std::nullopt, false, {}, {"5"}}};
    // Exactly halfway between 1.2 and 1.3, and exact in binary, so the expected "1.2초" pins which
    // way the tie goes. The time shows only on the passed step.
    report.seconds = 1.25;
    using Entry = InfraAnswerEngine::StepEntry;
    EXPECT_EQ(InfraAnswerEngine::steps(report),
              (std::vector<Entry>{
                  {"kubeconform 실패 · 오류 3개", "bad", VerifyStep::Kind::failed},
                  {"hadolint 실패 · 오류 1개", std::nullopt, VerifyStep::Kind::failed},
                  {"actionlint 경고", "", VerifyStep::Kind::warning},
                  {"my-tool 통과", "1.2초", VerifyStep::Kind::passed},
                  {"검증 못 함 · helm이 없어요", std::nullopt, VerifyStep::Kind::unavailable}}));

    InfraVerify::Report empty;
    EXPECT_TRUE(InfraAnswerEngine::steps(empty).empty());
    // Two missing entries still give one step, and the first of them becomes its detail.
    empty.missing = {"YAML 매니페스트가 없어요", "x"};
    EXPECT_EQ(InfraAnswerEngine::steps(empty),
              (std::vector<Entry>{{"검증 못 함 · 검사할 코드가 없어요", "YAML 매니페스트가 없어요",
                                   VerifyStep::Kind::unavailable}}));
}

TEST(InfraAnswerEngine, CodeJoinsTheBlockBodies) {
    EXPECT_EQ(InfraAnswerEngine::code("no code here"), "");
    const auto two = InfraAnswerEngine::code("a\n```yaml\nx: 1\n```\nb\n```bash\necho hi\n```\n");
    EXPECT_NE(two.find("x: 1"), std::string::npos);
    EXPECT_NE(two.find("echo hi"), std::string::npos);
    // The word "yaml" stands only on the fence line, so its absence shows that the language tag is
    // not taken as code.
    EXPECT_EQ(two.find("yaml"), std::string::npos);
}

}  // namespace
}  // namespace kovari

namespace kovari {
namespace {

TEST(InfraAnswerEngine, WithAKnowledgeBaseRoutesPlansAndShowsSources) {
    const auto folder = testing::KnowledgeFixture::sample().build();
    struct Case {
        std::string question;
        std::vector<std::string> completions;
        std::size_t completeCalls;  // 1: the rules routed it; 2: the model was asked for the domain
        std::string label;
    };
    // In the first case the one completion lists the names to look up. In the second, "k8s"
    // answers the question about the domain, and the next completion is no list of names, so the
    // sources step has no detail.
    const Case cases[] = {
        {"terraform으로 s3 버킷 만들기", {R"(["aws_s3_bucket"])"}, 1, "Terraform"},
        {"이거 어떻게 해요", {"k8s", "아무 이름 없음"}, 2, "쿠버네티스"},
    };
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeTextModel>();
        model->completions.assign(c.completions.begin(), c.completions.end());
        model->replies.push_back({{"답"}, std::nullopt, false});
        auto engine = engineWith(model);
        engine->knowledgeFolder = folder.str();
        auto stream = engine->answer(c.question, {});
        const auto answered = drain(stream);
        // The message is evaluated only when the assertion fails, so the optional holds a value
        // whenever it is dereferenced here.
        ASSERT_FALSE(answered.error) << *answered.error;
        std::vector<AnswerEvent::Kind> kinds;
        for (const auto& event : answered.events) {
            kinds.push_back(event.kind());
        }
        using K = AnswerEvent::Kind;
        // Two load stages, the search stage, the sources and their step, then the write stage, the
        // token, the draft's step and the end. The reply has no code block, so no verdict appears.
        EXPECT_EQ(kinds, (std::vector<K>{K::stage, K::stage, K::stage, K::sources, K::verifyStep,
                                         K::stage, K::token, K::verifyStep, K::done}));
        EXPECT_EQ(answered.events[2],
                  AnswerEvent::stage(AnswerStage::search, "공식 문서에서 출처를 찾고 있어요"));
        const auto& sourcesStep = answered.events[4].get<AnswerEvent::Step>()->step;
        EXPECT_EQ(sourcesStep.id, 1);
        // Only the start of the title is fixed; what follows the last separator is left open.
        EXPECT_TRUE(sourcesStep.title.starts_with("출처 찾기 · " + c.label + " · "))
            << sourcesStep.title;
        EXPECT_EQ(sourcesStep.detail, c.completeCalls == 1
                                          ? std::optional<std::string>("찾은 이름: aws_s3_bucket")
                                          : std::nullopt);
        EXPECT_EQ(answered.events[5], AnswerEvent::stage(AnswerStage::write, "답을 쓰고 있어요"));
        EXPECT_EQ(answered.events[7].get<AnswerEvent::Step>()->step.id, 2);
        // Counts the short completions only; the streamed reply is not among these prompts.
        EXPECT_EQ(model->prompts.size(), c.completeCalls);
        EXPECT_TRUE(model->prompts.back().ends_with(c.question));
        EXPECT_EQ(model->finishedCalls, 1);
    }
}

// Guards the first answer whose reply waited for a scan of every chunk (the dotted names the
// fixes after the reply use): the reply's first words come while that scan still runs.
TEST(InfraAnswerEngine, TheReplyDoesNotWaitForTheDottedNames) {
    const auto folder = testing::KnowledgeFixture::sample().build();
    const auto kb = KnowledgeBase::shared(folder.str());  // the instance the answer uses
    std::mutex lock;
    std::condition_variable changed;
    bool tokenSeen = false, scanHeld = false, releasedByToken = false;
    // Holds the scan back inside the observer until a token has been read. If the reply depended
    // on the scan, no token could come, and the wait would time out with `releasedByToken` false
    // instead of hanging.
    kb->db().observe([&](const std::string& sql) {
        if (sql.find("select idents from chunks") == std::string::npos) return;
        // `wait_for` gives this lock up while it waits, which lets the reading loop below set
        // `tokenSeen`. A token that came before the scan satisfies the condition at once.
        std::unique_lock<std::mutex> held(lock);
        scanHeld = true;
        // Far above what any machine needs: the bound only ends a scan the reply waits for.
        releasedByToken =
            changed.wait_for(held, std::chrono::seconds(30), [&] { return tokenSeen; });
    });
    auto model = std::make_shared<FakeTextModel>();
    model->completions.push_back(R"(["aws_s3_bucket"])");
    model->replies.push_back({{"답"}, std::nullopt, false});
    auto engine = engineWith(model);
    engine->knowledgeFolder = folder.str();
    auto stream = engine->answer("terraform으로 s3 버킷 만들기", {});
    bool done = false;
    // Reads on past the token to the end, so the released scan can finish and the closing event is
    // seen.
    while (auto event = stream.next()) {
        if (event->kind() == AnswerEvent::Kind::token) {
            std::lock_guard<std::mutex> held(lock);
            tokenSeen = true;
            changed.notify_all();
        }
        done = done || event->kind() == AnswerEvent::Kind::done;
    }
    // The knowledge base is shared and the observer captures this test's locals by reference, so
    // it has to be taken off before they go out of scope.
    kb->db().observe(nullptr);
    EXPECT_TRUE(done);
    std::lock_guard<std::mutex> held(lock);
    // Tells two failures apart: a scan that was never seen, for instance because its SQL text
    // changed, and a reply that waited for it.
    EXPECT_TRUE(scanHeld);
    EXPECT_TRUE(releasedByToken);
}

}  // namespace
}  // namespace kovari

namespace kovari {
namespace {

// Runs the real terraform: an offline "validate" of a provider resource fails, so the draft is
// rewritten.
TEST(InfraAnswerEngine, OneRewriteKeptOrDropped) {
    if (!Platform::find("terraform", Platform::searchPath())) {
        GTEST_SKIP() << "terraform is not installed";
    }
    // `bucket =` has no value, which is not valid HCL, so the check reports an error whether or
    // not a provider is installed.
    const std::string draft = "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \n}\n```\n";
    const std::string rewrite = "```hcl\nresource \"aws_s3_bucket\" \"c\" {\n  bucket = \n}\n```\n";
    struct Case {
        std::string rewrite;
        bool kept;
    };
    // The first rewrite repeats the draft's mistake under another resource name and is still kept:
    // having no more errors than the draft is enough. The blank one has no code and is dropped.
    const Case cases[] = {{rewrite, true}, {"   ", false}};
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeTextModel>();
        model->replies.push_back({{draft}, std::nullopt, false});
        model->replies.push_back({{c.rewrite}, std::nullopt, false});
        auto stream = engineWith(model)->answer("terraform s3 버킷", {});
        const auto answered = drain(stream);
        ASSERT_FALSE(answered.error) << *answered.error;
        const auto& events = answered.events;
        const auto revise = std::find(events.begin(), events.end(), AnswerEvent::revise());
        ASSERT_NE(revise, events.end());
        // The reader is told why the text is about to be replaced right before the replacement
        // starts.
        EXPECT_EQ(*(revise - 1),
                  AnswerEvent::stage(AnswerStage::write, "오류를 고쳐서 다시 쓰고 있어요"));
        std::vector<std::string> titles;
        std::int64_t lastId = 0;
        for (const auto& event : events) {
            if (const auto* step = event.get<AnswerEvent::Step>()) {
                EXPECT_EQ(step->step.id, ++lastId);  // numbered without gaps across the rounds
                titles.push_back(step->step.title);
            }
        }
        EXPECT_EQ(titles.front(), "초안을 썼어요 · 0초");
        const auto dropStep = std::find(titles.begin(), titles.end(),
                                        "고친 답의 오류가 더 많아서 처음 답을 보여 드려요");
        EXPECT_EQ(dropStep != titles.end(), !c.kept);
        // The tokens after the revise event belong to the rewrite, so when it is dropped the draft
        // has to be sent again, whole and once. A kept rewrite needs no such event.
        EXPECT_EQ(std::count(events.begin(), events.end(), AnswerEvent::finalText(draft)),
                  c.kept ? 0 : 1);
        const auto* checks = events[events.size() - 3].get<AnswerEvent::CodeChecks>();
        ASSERT_NE(checks, nullptr);
        EXPECT_EQ(events.back().kind(), AnswerEvent::Kind::done);
        // One draft and one rewrite. The kept rewrite still has an error, yet no third reply is
        // asked for.
        EXPECT_EQ(model->userTexts.size(), 2u);
        EXPECT_EQ(model->finishedCalls, 1);
    }
}

// Guards a cut answer that looked finished once a rewrite was weighed: the end says whether the
// answer kept was cut, the draft's state when the draft is kept, the rewrite's when it is.
TEST(InfraAnswerEngine, TheEndSaysWhetherTheAnswerKeptWasCut) {
    if (!Platform::find("terraform", Platform::searchPath())) {
        GTEST_SKIP() << "terraform is not installed";
    }
    const std::size_t limit = Prompts::replyBytes(Prompts::answerMaxTokens);
    const std::string block = "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \n}\n```\n";
    // The block comes first and is closed, so the cut falls among the x's behind it. The code
    // stays complete, is checked, and fails, which leads to the rewrite.
    const std::string cutDraft = block + std::string(limit, 'x');
    const std::string rewrite = "```hcl\nresource \"aws_s3_bucket\" \"c\" {\n  bucket = \n}\n```\n";
    struct Case {
        std::string rewrite;
        bool cut;
    };
    // A short rewrite replaces the cut draft, so the end says not cut. A blank one is dropped and
    // the draft's cut counts. The last rewrite is too long itself and is cut again.
    const Case cases[] = {{rewrite, false}, {"   ", true}, {cutDraft, true}};
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeTextModel>();
        model->replies.push_back({{cutDraft}, std::nullopt, false});
        model->replies.push_back({{c.rewrite}, std::nullopt, false});
        auto stream = engineWith(model)->answer("terraform s3 버킷", {});
        const auto answered = drain(stream);
        ASSERT_FALSE(answered.error) << *answered.error;
        // Without a rewrite the flag could only describe the draft, and the cases below would
        // prove nothing about the choice.
        ASSERT_NE(std::find(answered.events.begin(), answered.events.end(), AnswerEvent::revise()),
                  answered.events.end());
        const auto* done = answered.events.back().get<AnswerEvent::Done>();
        ASSERT_NE(done, nullptr);
        // Only the first 40 characters name the case, since one rewrite is longer than the reply
        // limit.
        EXPECT_EQ(done->cut, c.cut) << c.rewrite.substr(0, 40);
    }
}

}  // namespace
}  // namespace kovari
