#include "KovariEngine/InfraAnswerEngine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "KovariEngine/VersionReads.hpp"
#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Fences.hpp"
#include "KovariKit/InfraQuery.hpp"
#include "KovariKit/LineDiff.hpp"
#include "KovariKit/Parallel.hpp"
#include "KovariKit/Prompts.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/InfraReferences.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "KovariVerify/CodeAnswer.hpp"
#include "KovariVerify/ToolRunner.hpp"
#include "KovariVerify/ToolSetup.hpp"
#include "KovariVerify/ToolVersions.hpp"
#include "System/KoreanParticles.hpp"

namespace kovari {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The state of one answer, touched only by its thread.
class Run {
public:
    Run(const InfraAnswerEngine& engine, const AnswerEngine::EventReceiver& out,
        std::stop_token stop)
        : engine_(engine), out_(out), stop_(std::move(stop)) {}

    void operator()(const std::string& question, const std::vector<Exchange>& history) {
        const auto started = Clock::now();
        const auto q = py(question, Prompts::maxQuestion);
        emit(AnswerEvent::stage(AnswerStage::load, "모델을 준비하고 있어요"));
        model_ = engine_.load(
            [this](const std::string& text) { emit(AnswerEvent::stage(AnswerStage::load, text)); },
            stop_);
        try {
            body(q, history, started);
        } catch (...) {
            finish();
            throw;
        }
    }

private:
    void body(const std::string& q, const std::vector<Exchange>& history,
              Clock::time_point started) {
        const auto& folder = engine_.knowledgeFolder;
        if (folder && std::filesystem::exists(*folder + "/infra.sqlite")) {
            references(q, *folder);
        } else {
            emit(AnswerEvent::stage(AnswerStage::write, "지식베이스 없이 답을 쓰고 있어요"));
        }
        conversation_ =
            model_->conversation(engine_.system, InfraAnswerEngine::recentHistory(history),
                                 static_cast<int>(Prompts::answerMaxTokens));
        const auto draftStarted = Clock::now();
        const auto draft = write(Prompts::user(q, reference_));
        // Whether the answer kept is cut: the draft's, or the rewrite's once that is kept.
        bool keptCut = cut_;
        step("초안을 썼어요 · " +
             std::to_string(std::llround(std::floor(secondsSince(draftStarted) + 0.5))) + "초");

        if (domain_) {
            verifyDomain_ = std::string(domain_->text());
        } else if (const auto guessed = InfraQuery::guessDomain(q)) {
            verifyDomain_ = std::string(guessed->text());
        } else {
            // The draft itself, fences included: the code's kind is read from its blocks.
            verifyDomain_ = InfraVerify::domain(draft);
        }
        // Code in ~~~ fences is code too: the fence reader says, as it does for the checks.
        const bool hasCode = opensFencedBlock(draft);
        if (!hasCode || !verifyDomain_) {
            finish();
            if (hasCode) {
                emit(AnswerEvent::verified(
                    VerifyResult::notVerified("어느 도구로 검사할지 알 수 없어요")));
            }
            emit(AnswerEvent::done(secondsSince(started), keptCut));
            return;
        }
        auto chosen = draft;
        auto report = check(draft);
        std::int64_t fixes = 0;
        std::set<std::string> passedBefore;
        const auto problems = report.problems();
        if (!problems.empty()) {
            throwIfCancelled(stop_);
            emit(AnswerEvent::stage(AnswerStage::write, "오류를 고쳐서 다시 쓰고 있어요"));
            emit(AnswerEvent::revise());
            const auto rewrite = write(InfraVerify::repairPrompt(problems));
            auto diff = LineDiff::lines(InfraAnswerEngine::code(draft),
                                        InfraAnswerEngine::code(rewrite), 2);
            const auto added = std::count_if(diff.begin(), diff.end(), [](const DiffLine& line) {
                return line.kind == DiffLine::Kind::added;
            });
            const auto removed = std::count_if(diff.begin(), diff.end(), [](const DiffLine& line) {
                return line.kind == DiffLine::Kind::removed;
            });
            step("고쳐서 다시 썼어요 · +" + std::to_string(added) + " \u2212" +
                     std::to_string(removed) + "줄",
                 std::nullopt, std::move(diff));
            auto second = check(rewrite);
            if (!pyStrip(rewrite).empty() && second.problems().size() <= problems.size()) {
                passedBefore = InfraVerify::passedBlocks(report);
                chosen = rewrite;
                keptCut = cut_;
                report = std::move(second);
                fixes = 1;
            } else if (draft != rewrite) {
                emit(AnswerEvent::finalText(draft));
                step("고친 답의 오류가 더 많아서 처음 답을 보여 드려요");
            }
        }
        finish();
        emit(AnswerEvent::codeChecks(InfraVerify::blockResults(report, fixes, passedBefore)));
        if (const auto verdict = InfraVerify::result(report, fixes)) {
            emit(AnswerEvent::verified(*verdict));
        }
        emit(AnswerEvent::done(secondsSince(started), keptCut));
    }

    void references(const std::string& q, const std::string& folder) {
        kb_ = KnowledgeBase::shared(folder);
        // A vector file replaced since the last question is opened again; one that is no matrix
        // of this base leaves the answer without dense search.
        if (engine_.embed && kb_->checkVectors() == KnowledgeBase::DenseState::off) {
            emit(AnswerEvent::stage(AnswerStage::load, vectorsChangedText));
        }
        emit(AnswerEvent::stage(AnswerStage::search, "공식 문서에서 출처를 찾고 있어요"));
        auto domain = InfraQuery::guessDomain(q);
        if (!domain) {
            domain = InfraQuery::domain(model_->complete(std::string(InfraQuery::domainPrompt) + q,
                                                         static_cast<int>(Prompts::domainMaxTokens),
                                                         stop_));
        }
        const auto plan = model_->complete(std::string(InfraQuery::planPrompt(*domain)) + q,
                                           static_cast<int>(Prompts::planMaxTokens), stop_);
        throwIfCancelled(stop_);
        // The base's index loads aside from its opening: not waited for here, so that the
        // question's full-text statements, its embedding and its dense scan run while it loads;
        // a search waits for it only for a filter's mask. A base that cannot be indexed fails the
        // answer with its reason (thrown by that search, or here).
        InfraReferences references(kb_, engine_.embed);
        auto context = references.context(q, *domain, plan, InfraReferences::defaultBudget, stop_);
        kb_->ready();
        if (references.vectorsChanged()) {
            emit(AnswerEvent::stage(AnswerStage::load, vectorsChangedText));
        }
        reference_ = std::move(context.text);
        emit(AnswerEvent::sources(InfraReferences::displaySources(context.sources)));
        const auto names = InfraQuery::parsePlan(plan);
        std::optional<std::string> detail;
        if (!names.empty()) {
            detail = "찾은 이름: " + joined(names, ", ");
        }
        step("출처 찾기 · " + std::string(domain->label()) + " · " +
                 std::to_string(context.sources.size()) + "건",
             detail);
        emit(AnswerEvent::stage(AnswerStage::write, "답을 쓰고 있어요"));
        domain_ = domain;
        // Read while the answer is written (the first time, a scan of every chunk): only the
        // fixes after the reply need them, and the reply's first words do not wait for them.
        dottedNamesRead_.emplace([kb = kb_](std::stop_token) { return kb->dottedNames(); });
    }

    std::string write(const std::string& userText) {
        std::string text;
        cut_ = false;
        // Read on this thread: a token goes on from the transfer's own callback. A reply longer
        // than the token limit allows is cut there and the rest never read, so that no later
        // step works on more than a real model can write.
        constexpr auto limit = Prompts::replyBytes(Prompts::answerMaxTokens);
        conversation_->replyHere(userText, stop_, [&](std::string piece) {
            throwIfCancelled(stop_);
            const bool cut = piece.size() > limit - text.size();
            if (cut) piece = std::string(utf8Prefix(piece, limit - text.size()));
            text += piece;
            if (!piece.empty()) emit(AnswerEvent::token(std::move(piece)));
            if (cut)
                emit(AnswerEvent::stage(AnswerStage::write, "답이 너무 길어서 여기서 끊었어요"));
            cut_ = cut_ || cut;
            return !cut;
        });
        auto fixed = AnswerFixes::fixFences(text);
        if (dottedNamesRead_ && !dottedNames_) dottedNames_ = dottedNamesRead_->get();
        if (dottedNames_)
            fixed = AnswerFixes::fixIdentifiers(fixed, reference_, *dottedNames_).text;
        if (fixed != text) {
            emit(AnswerEvent::finalText(fixed));
        }
        return fixed;
    }

    // One verification round: the stage, the report, then its steps.
    InfraVerify::Report check(const std::string& answer) {
        const std::string label = InfraVerify::toolsFor(answer, *verifyDomain_);
        // With no check to run there is no progress line, as for an answer without code.
        if (!label.empty())
            emit(AnswerEvent::stage(
                AnswerStage::verify,
                sys::withParticle(label, sys::Particle::direction) + " 검증하고 있어요"));
        InfraVerify::Hint hint;
        if (kb_) {
            hint = [kb = kb_](const std::vector<std::string>& words) {
                return InfraReferences(kb).awsHint(words);
            };
        }
        // The answer is the one just written: its block left open was cut when the reply was.
        const auto ending = cut_ ? InfraVerify::Ending::cut : InfraVerify::Ending::whole;
        const ToolSetup setup = ToolSetup::current();
        SideBySide::Slots* slots = engine_.toolRuns.get();
        // The tools' versions are read while their checks run (the first of a process waits for
        // aws v1 alone about 2 s); the passed step waits only for the passed tools' reads.
        if (!versionReads_)
            versionReads_.emplace(
                label.empty() ? std::vector<std::string>{} : splitOn(label, " · "), setup, stop_,
                slots);
        // On this thread: the answer's stop token ends its running tool at once and skips the rest.
        auto report =
            InfraVerify::report(answer, *verifyDomain_, hint, setup, stop_, ending, slots);
        throwIfCancelled(stop_);  // a cancelled report is partial: not the answer's verdict
        for (auto& entry : InfraAnswerEngine::steps(report, setup, stop_, slots, &*versionReads_)) {
            emit(AnswerEvent::verifyStep(
                {++stepCounter_, std::move(entry.title), std::move(entry.detail), entry.kind, {}}));
        }
        return report;
    }

    void step(std::string title, std::optional<std::string> detail = std::nullopt,
              std::vector<DiffLine> diff = {}) {
        emit(AnswerEvent::verifyStep({++stepCounter_, std::move(title), std::move(detail),
                                      VerifyStep::Kind::info, std::move(diff)}));
    }

    void emit(AnswerEvent event) { out_(std::move(event)); }

    // The model is released exactly once after a successful load, on every path.
    void finish() {
        if (model_ && !finished_) {
            finished_ = true;
            model_->finished();
        }
    }

    const InfraAnswerEngine& engine_;
    const AnswerEngine::EventReceiver& out_;
    std::stop_token stop_;
    std::shared_ptr<TextModel> model_;
    std::shared_ptr<TextConversation> conversation_;
    std::shared_ptr<KnowledgeBase> kb_;
    std::optional<InfraDomain> domain_;
    // Read on a thread of its own; leaving the answer waits for it.
    std::optional<parallel::Aside<std::shared_ptr<const DottedNames>>> dottedNamesRead_;
    std::shared_ptr<const DottedNames> dottedNames_;
    std::optional<std::string> verifyDomain_;
    std::string reference_;
    std::int64_t stepCounter_ = 0;
    bool finished_ = false;
    bool cut_ = false;  // the last reply written was cut at its bound
    // Started with the first check; the reads not waited for end with the answer.
    std::optional<VersionReads> versionReads_;
};

}  // namespace

AnswerStream InfraAnswerEngine::answer(const std::string& question,
                                       const std::vector<Exchange>& history) {
    return AnswerStream::spawn(
        [engine = *this, question, history](Channel<AnswerEvent>& out, std::stop_token stop) {
            const EventReceiver sink = [&out](AnswerEvent event) { out.send(std::move(event)); };
            Run(engine, sink, std::move(stop))(question, history);
        });
}

void InfraAnswerEngine::answerHere(const std::string& question,
                                   const std::vector<Exchange>& history, const EventReceiver& sink,
                                   std::stop_token stop) {
    Run(*this, sink, std::move(stop))(question, history);
}

std::vector<Exchange> InfraAnswerEngine::recentHistory(const std::vector<Exchange>& history) {
    const auto keep =
        std::min<std::size_t>(history.size(), static_cast<std::size_t>(Prompts::historyExchanges));
    std::vector<Exchange> out;
    for (auto it = history.end() - static_cast<std::ptrdiff_t>(keep); it != history.end(); ++it) {
        out.push_back({py(it->question, Prompts::historyAnswerCharacters),
                       py(it->answer, Prompts::historyAnswerCharacters)});
    }
    return out;
}

std::vector<InfraAnswerEngine::StepEntry> InfraAnswerEngine::steps(
    const InfraVerify::Report& report) {
    return steps(report, ToolSetup::current());
}

std::vector<InfraAnswerEngine::StepEntry> InfraAnswerEngine::steps(
    const InfraVerify::Report& report, const ToolSetup& setup, std::stop_token stop,
    SideBySide::Slots* slots, VersionReads* started) {
    std::vector<StepEntry> out;
    const auto ran = report.ran();
    for (const auto& check : ran) {
        if (!check.ok) {
            const auto errors = check.errorCount();
            out.push_back(
                {check.tool + " 실패 · 오류 " + std::to_string(errors) + "개",
                 check.message.empty() ? std::nullopt : std::optional<std::string>(check.message),
                 VerifyStep::Kind::failed});
        }
    }
    for (const auto& check : ran) {
        if (check.ok && check.warning) {
            out.push_back({check.tool + " 경고", check.message, VerifyStep::Kind::warning});
        }
    }
    // A tool whose check was split by block (the failing blocks, the rest) is named once: by its
    // failure or warning, never also as passed.
    std::vector<std::string> flagged;
    for (const auto& check : ran) {
        if (!check.ok || check.warning) flagged.push_back(check.tool);
    }
    std::vector<std::string> names;
    for (const auto& check : ran) {
        if (check.ok && !check.warning &&
            std::find(flagged.begin(), flagged.end(), check.tool) == flagged.end() &&
            std::find(names.begin(), names.end(), check.tool) == names.end()) {
            names.push_back(check.tool);
        }
    }
    if (!names.empty()) {
        VersionReads none({}, setup, stop, slots);
        std::vector<std::string> details;
        for (auto& version : (started ? *started : none).texts(names)) {
            if (version) details.push_back(std::move(*version));
        }
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.1f초", report.seconds);
        details.emplace_back(seconds);
        out.push_back(
            {joined(names, " · ") + " 통과", joined(details, " · "), VerifyStep::Kind::passed});
    }
    for (const auto& gap : report.gaps()) {
        out.push_back({"검증 못 함 · " + gap, std::nullopt, VerifyStep::Kind::unavailable});
    }
    if (report.unfinished) {
        out.push_back({"검증 못 함 · " + report.unfinished->reason, std::nullopt,
                       VerifyStep::Kind::unavailable});
    } else if (report.checks.empty() && !report.missing.empty()) {
        out.push_back({"검증 못 함 · 검사할 코드가 없어요", report.missing.front(),
                       VerifyStep::Kind::unavailable});
    }
    return out;
}

std::string InfraAnswerEngine::code(const std::string& text) {
    std::vector<std::string> bodies;
    const CodeAnswer answer(text);
    for (const auto& block : answer.blocks()) {
        bodies.push_back(block.body);
    }
    return joined(bodies, "\n");
}

}  // namespace kovari
