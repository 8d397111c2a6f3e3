/*
 * Turns the answer vocabulary into text and builds its verdicts and events. Stages and kinds
 * become names by using their enum value as an index into a table, so table order must follow enum
 * order. Verdicts and events are made by static factories that move their arguments into one
 * alternative of a variant, whose position then serves as the kind. The label, receipt and copy
 * confirmation of a verdict are worked out from that stored alternative on each call, with nothing
 * cached.
 */
#include "KovariKit/Answer.hpp"

#include <string>

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// Both tables run parallel to AnswerStage::Value: a new or moved stage must change the enum, both
// tables and the loop bound in from() together.
constexpr std::string_view stageTexts[] = {"load", "search", "write", "verify"};
constexpr std::string_view stageNames[] = {"기다리는 중", "출처 찾는 중", "답 쓰는 중",
                                           "검증하는 중"};

// Inherits the call operator of each lambda passed in, so std::visit picks one by the
// alternative's type. With no generic lambda in the set, an alternative left without a handler
// fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The matching index becomes the enum value: "write" matches at 2, which is AnswerStage::write. An
// empty string matches no entry and gives nullopt.
std::optional<AnswerStage> AnswerStage::from(std::string_view text) {
    for (int i = 0; i < 4; ++i) {
        if (stageTexts[i] == text) return AnswerStage(static_cast<Value>(i));
    }
    return std::nullopt;
}

std::string_view AnswerStage::text() const {
    return stageTexts[value_];
}
std::string_view AnswerStage::name() const {
    return stageNames[value_];
}

// The views point at string literals, so they stay valid after the local array is gone.
std::string_view kindName(DiffLine::Kind kind) {
    constexpr std::string_view names[] = {"same", "added", "removed", "gap"};
    return names[static_cast<int>(kind)];
}

std::string_view kindName(VerifyStep::Kind kind) {
    constexpr std::string_view names[] = {"info", "passed", "warning", "failed", "unavailable"};
    return names[static_cast<int>(kind)];
}

// Kind is the variant's index, so the alternatives of Value, the enumerators of Kind and these
// names must keep one order.
std::string_view kindName(VerifyResult::Kind kind) {
    constexpr std::string_view names[] = {"passed", "fixedAndPassed", "warning",
                                          "failed", "notVerified",    "stopped"};
    return names[static_cast<int>(kind)];
}

std::string_view kindName(AnswerEvent::Kind kind) {
    constexpr std::string_view names[] = {"stage",      "sources",  "token", "final", "verifyStep",
                                          "codeChecks", "verified", "done",  "revise"};
    return names[static_cast<int>(kind)];
}

// Value is spelled out because a return allows only one implicit user-defined conversion: Passed
// to Value and Value to VerifyResult would be two.
VerifyResult VerifyResult::passed(std::string tool, std::string unchecked) {
    return Value(Passed{std::move(tool), std::move(unchecked)});
}
VerifyResult VerifyResult::fixedAndPassed(std::string tool, std::int64_t fixes,
                                          std::string unchecked) {
    return Value(FixedAndPassed{std::move(tool), fixes, std::move(unchecked)});
}
VerifyResult VerifyResult::warning(std::string tool, std::string message, std::string unchecked) {
    return Value(Warning{std::move(tool), std::move(message), std::move(unchecked)});
}
VerifyResult VerifyResult::failed(std::string tool, std::string message, std::int64_t errors) {
    return Value(Failed{std::move(tool), std::move(message), errors});
}
VerifyResult VerifyResult::notVerified(std::string reason) {
    return Value(NotVerified{std::move(reason)});
}
VerifyResult VerifyResult::stopped() {
    return Value(Stopped{});
}

bool VerifyResult::needsCopyConfirmation() const {
    const Kind k = kind();
    // The three kinds are named because unchecked() is empty for them. A warning asks only when it
    // has an unchecked part; its message alone does not count.
    return k == Kind::failed || k == Kind::notVerified || k == Kind::stopped ||
           !unchecked().empty();
}

const std::string& VerifyResult::unchecked() const {
    // Static so that the returned reference outlives the call. In the other cases the reference
    // points into this verdict and lasts no longer than the stored value.
    static const std::string none;
    if (const auto* v = get<Passed>()) return v->unchecked;
    if (const auto* v = get<FixedAndPassed>()) return v->unchecked;
    if (const auto* v = get<Warning>()) return v->unchecked;
    return none;
}

namespace {

// " · <what> 검증 못 함" after the label of what passed or warned, when something went unchecked.
// The unchecked parts are listed with ", ": joined by the label's own " · ", the first of them
// read as one more part that passed ("AWS CLI 통과 · terraform validate · 일부 명령 검증 못 함").
std::string uncheckedTail(const std::string& unchecked) {
    return unchecked.empty() ? std::string()
                             : " · " + replacedAll(unchecked, " · ", ", ") + " 검증 못 함";
}

}  // namespace

// Numbers are plain decimal (std::to_string of an integer: no grouping, "-" when negative).
std::string VerifyResult::label() const {
    // All handlers must return the same type for std::visit, hence std::string around bare
    // literals. Messages of warnings and failures are left out; callers read them through get().
    return std::visit(
        Overloaded{
            [](const Passed& v) { return v.tool + " 통과" + uncheckedTail(v.unchecked); },
            [](const FixedAndPassed& v) {
                // With tool "helm", 2 fixes and nothing unchecked this gives "helm 통과 · 2회 고침".
                return v.tool + " 통과 · " + std::to_string(v.fixes) + "회 고침" +
                       uncheckedTail(v.unchecked);
            },
            [](const Warning& v) { return v.tool + " 경고" + uncheckedTail(v.unchecked); },
            [](const Failed& v) {
                return v.tool + " 실패 · 오류 " + std::to_string(v.errors) + "개";
            },
            [](const NotVerified& v) {
                // An empty reason also drops the separator, so the label never ends in a dangling
                // " · ".
                return v.reason.empty() ? std::string("검증 못 함") : "검증 못 함 · " + v.reason;
            },
            [](const Stopped&) { return std::string("멈춤"); },
        },
        value_);
}

// Differs from label() in putting the fix count first ("2회 고쳐서 helm 통과"), dropping the error count
// and the reason, and saying outright that a stopped check verified nothing.
std::string VerifyResult::receipt() const {
    return std::visit(
        Overloaded{
            [](const Passed& v) { return v.tool + " 통과" + uncheckedTail(v.unchecked); },
            [](const FixedAndPassed& v) {
                return std::to_string(v.fixes) + "회 고쳐서 " + v.tool + " 통과" +
                       uncheckedTail(v.unchecked);
            },
            [](const Warning& v) { return v.tool + " 경고" + uncheckedTail(v.unchecked); },
            [](const Failed& v) { return v.tool + " 실패"; },
            [](const NotVerified&) { return std::string("검증 못 함"); },
            [](const Stopped&) { return std::string("멈춤 · 검증 안 함"); },
        },
        value_);
}

AnswerEvent AnswerEvent::stage(AnswerStage stage, std::string text) {
    return Value(Stage{stage, std::move(text)});
}
AnswerEvent AnswerEvent::sources(std::vector<Source> sources) {
    return Value(Sources{std::move(sources)});
}
AnswerEvent AnswerEvent::token(std::string text) {
    return Value(Token{std::move(text)});
}
AnswerEvent AnswerEvent::finalText(std::string text) {
    return Value(Final{std::move(text)});
}
// Stored as Step, the fifth alternative, so kind() reports verifyStep and kindName() gives
// "verifyStep".
AnswerEvent AnswerEvent::verifyStep(VerifyStep step) {
    return Value(Step{std::move(step)});
}
AnswerEvent AnswerEvent::codeChecks(std::vector<CodeCheck> checks) {
    return Value(CodeChecks{std::move(checks)});
}
AnswerEvent AnswerEvent::verified(VerifyResult result) {
    return Value(Verified{std::move(result)});
}
AnswerEvent AnswerEvent::done(double seconds, bool cut) {
    return Value(Done{seconds, cut});
}
AnswerEvent AnswerEvent::revise() {
    return Value(Revise{});
}

}  // namespace kovari
