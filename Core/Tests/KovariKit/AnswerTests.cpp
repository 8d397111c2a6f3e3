// The answer vocabulary: verdict texts, stage parsing and value equality.
#include <gtest/gtest.h>

#include "KovariKit/Answer.hpp"

namespace kovari {
namespace {

// The label puts the number of fixes after the verdict and adds the error count or the reason; the
// receipt puts the fixes first and leaves those details out. An unchecked part is named in both.
TEST(VerifyResult, LabelsReceiptsAndCopyConfirmation) {
    struct Case {
        VerifyResult result;
        std::string label;
        std::string receipt;
        // False only for a pass, a fixed pass or a warning with no unchecked part; the other
        // verdicts here ask before copying.
        bool confirm;
    };
    // Counts are printed as given: 0 fixes still reads "0회", -3 errors keeps its sign and 12345
    // gets no thousands separator. An empty reason leaves out the " · " as well, so
    // notVerified("") is just "검증 못 함".
    const Case cases[] = {
        {VerifyResult::passed("terraform"), "terraform 통과", "terraform 통과", false},
        {VerifyResult::fixedAndPassed("terraform", 1), "terraform 통과 · 1회 고침",
         "1회 고쳐서 terraform 통과", false},
        {VerifyResult::fixedAndPassed("helm", 0), "helm 통과 · 0회 고침", "0회 고쳐서 helm 통과",
         false},
        {VerifyResult::warning("hadolint", "DL3008"), "hadolint 경고", "hadolint 경고", false},
        {VerifyResult::failed("terraform", "bad", 2), "terraform 실패 · 오류 2개", "terraform 실패",
         true},
        {VerifyResult::failed("aws", "", -3), "aws 실패 · 오류 -3개", "aws 실패", true},
        {VerifyResult::failed("gh", "", 12345), "gh 실패 · 오류 12345개", "gh 실패", true},
        {VerifyResult::notVerified(""), "검증 못 함", "검증 못 함", true},
        {VerifyResult::notVerified("도구 없음"), "검증 못 함 · 도구 없음", "검증 못 함", true},
        {VerifyResult::stopped(), "멈춤", "멈춤 · 검증 안 함", true},
        // Code of which only a part could be checked still asks before it is copied.
        {VerifyResult::passed("AWS CLI", "actionlint"), "AWS CLI 통과 · actionlint 검증 못 함",
         "AWS CLI 통과 · actionlint 검증 못 함", true},
        {VerifyResult::fixedAndPassed("AWS CLI", 1, "actionlint"),
         "AWS CLI 통과 · 1회 고침 · actionlint 검증 못 함",
         "1회 고쳐서 AWS CLI 통과 · actionlint 검증 못 함", true},
        {VerifyResult::warning("hadolint", "DL3008", "일부 명령"),
         "hadolint 경고 · 일부 명령 검증 못 함", "hadolint 경고 · 일부 명령 검증 못 함", true},
        // Several unchecked parts: joined by the label's own " · ", the first read as passed.
        {VerifyResult::fixedAndPassed("AWS CLI", 1, "terraform validate · 일부 명령"),
         "AWS CLI 통과 · 1회 고침 · terraform validate, 일부 명령 검증 못 함",
         "1회 고쳐서 AWS CLI 통과 · terraform validate, 일부 명령 검증 못 함", true},
    };
    for (const auto& c : cases) {
        // Three checks share each row, so the trace names the row whichever of them fails.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.result.label(), c.label);
        EXPECT_EQ(c.result.receipt(), c.receipt);
        EXPECT_EQ(c.result.needsCopyConfirmation(), c.confirm);
    }
}

TEST(VerifyResult, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(VerifyResult::failed("a", "m", 1), VerifyResult::failed("a", "m", 1));
    EXPECT_NE(VerifyResult::failed("a", "m", 1), VerifyResult::failed("a", "n", 1));
    // Both hold the tool "a" and no message, so only the kind tells them apart.
    EXPECT_NE(VerifyResult::passed("a"), VerifyResult::warning("a", ""));
    EXPECT_EQ(VerifyResult::stopped(), VerifyResult::stopped());
    EXPECT_EQ(VerifyResult::notVerified("x").kind(), VerifyResult::Kind::notVerified);
    // get returns a pointer to the payload, null if the result is of another kind. ASSERT ends the
    // test here on null, before the next line dereferences it.
    ASSERT_NE(VerifyResult::failed("a", "m", 4).get<VerifyResult::Failed>(), nullptr);
    EXPECT_EQ(VerifyResult::failed("a", "m", 4).get<VerifyResult::Failed>()->errors, 4);
}

// Matching is case-sensitive and trims nothing, so "Load" and " load" give no stage. Callers must
// pass the bare identifier.
TEST(AnswerStage, FromTextIsExact) {
    EXPECT_EQ(AnswerStage::from("verify"), AnswerStage(AnswerStage::verify));
    EXPECT_EQ(AnswerStage::from("load"), AnswerStage(AnswerStage::load));
    EXPECT_FALSE(AnswerStage::from("Load"));
    EXPECT_FALSE(AnswerStage::from(" load"));
    // name() is the Korean wording for display, while text() is the identifier in the form that
    // from() reads. Changing the wording must leave the identifier alone.
    EXPECT_EQ(AnswerStage(AnswerStage::search).name(), "출처 찾는 중");
    EXPECT_EQ(AnswerStage(AnswerStage::write).text(), "write");
}

TEST(AnswerVocabulary, MemberwiseEquality) {
    const Source a{"aws_s3_bucket", "x"};
    const Source b{"aws_s3_bucket", "y"};
    EXPECT_NE(a, b);
    // Sources that differ only in their second field share an id yet are unequal, so comparing ids
    // alone would miss that difference.
    EXPECT_EQ(a.id(), b.id());
    // Equal values must hash alike for unordered containers to work. Nothing is asserted about the
    // hashes of a and b, since unequal values may collide.
    EXPECT_EQ(std::hash<Source>{}(a), std::hash<Source>{}(Source{"aws_s3_bucket", "x"}));
    EXPECT_EQ(AnswerEvent::revise(), AnswerEvent::revise());
    EXPECT_NE(AnswerEvent::done(1.5), AnswerEvent::done(1.0));
    // The text is the same, but a token and a final text are different kinds of event and must not
    // compare equal.
    EXPECT_NE(AnswerEvent::token("a"), AnswerEvent::finalText("a"));
    EXPECT_EQ(AnswerEvent::finalText("a").kind(), AnswerEvent::Kind::final);
    const VerifyStep step{
        1, "t", std::nullopt, VerifyStep::Kind::info, {{DiffLine::Kind::gap, "…"}}};
    EXPECT_EQ(AnswerEvent::verifyStep(step), AnswerEvent::verifyStep(step));
    // kindName is overloaded on the enum type, so the three Kind enums can each have their own
    // names.
    EXPECT_EQ(kindName(VerifyStep::Kind::unavailable), "unavailable");
    EXPECT_EQ(kindName(DiffLine::Kind::removed), "removed");
    EXPECT_EQ(kindName(AnswerEvent::Kind::verifyStep), "verifyStep");
}

}  // namespace
}  // namespace kovari
