// The answer vocabulary: stages, sources, exchanges, diff lines, verification steps and verdicts,
// code checks and the events of one answer's stream. Immutable values, safe to hand between
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kovari {

// load / search / write / verify; the text value is the wire form, `name` the Korean progress name.
class AnswerStage {
public:
    enum Value { load, search, write, verify };

    constexpr AnswerStage(Value value) : value_(value) {}
    // Exact, case-sensitive: "load", "search", "write", "verify"; none for anything else.
    static std::optional<AnswerStage> from(std::string_view text);

    std::string_view text() const;
    std::string_view name() const;
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }
    friend constexpr bool operator==(AnswerStage, AnswerStage) = default;
    friend constexpr bool operator==(AnswerStage a, Value b) { return a.value_ == b; }

private:
    Value value_;
};

// One reference shown with an answer. Its identity is the title.
struct Source {
    std::string title;
    std::string detail;

    const std::string& id() const { return title; }
    bool operator==(const Source&) const = default;
};

// One earlier turn of the conversation.
struct Exchange {
    std::string question;
    std::string answer;
    bool operator==(const Exchange&) const = default;
};

// One line of a line diff, without its line break.
struct DiffLine {
    enum class Kind { same, added, removed, gap };
    Kind kind = Kind::same;
    std::string text;

    bool operator==(const DiffLine&) const = default;
};
// The case name: "same", "added", "removed", "gap".
std::string_view kindName(DiffLine::Kind kind);

// One step of the verification record shown under an answer.
struct VerifyStep {
    enum class Kind { info, passed, warning, failed, unavailable };
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> detail;
    Kind kind = Kind::info;
    std::vector<DiffLine> diff;

    bool operator==(const VerifyStep&) const = default;
};
// The case name: "info", "passed", "warning", "failed", "unavailable".
std::string_view kindName(VerifyStep::Kind kind);

// The verdict on one code block or on a whole answer, with its Korean label and receipt.
class VerifyResult {
public:
    // `unchecked` names what the tools could not check beside what passed (empty: nothing); such
    // code still asks before it is copied.
    struct Passed {
        std::string tool;
        std::string unchecked = {};
        bool operator==(const Passed&) const = default;
    };
    struct FixedAndPassed {
        std::string tool;
        std::int64_t fixes = 0;
        std::string unchecked = {};
        bool operator==(const FixedAndPassed&) const = default;
    };
    struct Warning {
        std::string tool;
        std::string message;
        std::string unchecked = {};
        bool operator==(const Warning&) const = default;
    };
    struct Failed {
        std::string tool;
        std::string message;
        std::int64_t errors = 0;
        bool operator==(const Failed&) const = default;
    };
    struct NotVerified {
        std::string reason;
        bool operator==(const NotVerified&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    using Value = std::variant<Passed, FixedAndPassed, Warning, Failed, NotVerified, Stopped>;
    enum class Kind { passed, fixedAndPassed, warning, failed, notVerified, stopped };

    static VerifyResult passed(std::string tool, std::string unchecked = {});
    static VerifyResult fixedAndPassed(std::string tool, std::int64_t fixes,
                                       std::string unchecked = {});
    static VerifyResult warning(std::string tool, std::string message, std::string unchecked = {});
    static VerifyResult failed(std::string tool, std::string message, std::int64_t errors);
    static VerifyResult notVerified(std::string reason);
    static VerifyResult stopped();

    VerifyResult(Value value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value_);
    }

    // True for failed, notVerified and stopped, and for a verdict with an unchecked part: the page
    // asks before such code is copied.
    bool needsCopyConfirmation() const;
    // What could not be checked beside what passed or warned; empty for the other cases.
    const std::string& unchecked() const;
    std::string label() const;
    std::string receipt() const;

    bool operator==(const VerifyResult&) const = default;

private:
    Value value_;
};
// The case name: "passed", "fixedAndPassed", "warning", "failed", "notVerified", "stopped".
std::string_view kindName(VerifyResult::Kind kind);

// The verdict on one code block.
struct CodeCheck {
    std::string code;
    VerifyResult result;
    bool operator==(const CodeCheck&) const = default;
};

// One event of an answer's stream.
class AnswerEvent {
public:
    struct Stage {
        AnswerStage stage;
        std::string text;  // the Korean progress sentence
        bool operator==(const Stage&) const = default;
    };
    struct Sources {
        std::vector<Source> sources;
        bool operator==(const Sources&) const = default;
    };
    struct Token {
        std::string text;
        bool operator==(const Token&) const = default;
    };
    struct Final {
        std::string text;
        bool operator==(const Final&) const = default;
    };
    struct Step {
        VerifyStep step;
        bool operator==(const Step&) const = default;
    };
    struct CodeChecks {
        std::vector<CodeCheck> checks;
        bool operator==(const CodeChecks&) const = default;
    };
    struct Verified {
        VerifyResult result;
        bool operator==(const Verified&) const = default;
    };
    struct Done {
        double seconds = 0;
        bool cut = false;  // the answer kept was cut at the reply's bound
        bool operator==(const Done&) const = default;
    };
    struct Revise {
        bool operator==(const Revise&) const = default;
    };
    using Value =
        std::variant<Stage, Sources, Token, Final, Step, CodeChecks, Verified, Done, Revise>;
    enum class Kind {
        stage,
        sources,
        token,
        final,
        verifyStep,
        codeChecks,
        verified,
        done,
        revise
    };

    static AnswerEvent stage(AnswerStage stage, std::string text);
    static AnswerEvent sources(std::vector<Source> sources);
    static AnswerEvent token(std::string text);
    static AnswerEvent finalText(std::string text);  // the case `final`
    static AnswerEvent verifyStep(VerifyStep step);
    static AnswerEvent codeChecks(std::vector<CodeCheck> checks);
    static AnswerEvent verified(VerifyResult result);
    static AnswerEvent done(double seconds, bool cut = false);
    static AnswerEvent revise();

    AnswerEvent(Value value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&value_);
    }

    bool operator==(const AnswerEvent&) const = default;

private:
    Value value_;
};
// The case name: "stage", "sources", "token", "final", "verifyStep", ...
std::string_view kindName(AnswerEvent::Kind kind);

}  // namespace kovari

// Hashes title then detail, like equality.
template <>
struct std::hash<kovari::Source> {
    std::size_t operator()(const kovari::Source& source) const noexcept {
        const std::size_t title = std::hash<std::string>{}(source.title);
        return title ^ (std::hash<std::string>{}(source.detail) + 0x9e3779b97f4a7c15ULL +
                        (title << 6) + (title >> 2));
    }
};

template <>
struct std::hash<kovari::AnswerStage> {
    std::size_t operator()(kovari::AnswerStage stage) const noexcept {
        return std::hash<int>{}(static_cast<int>(stage.value()));
    }
};
