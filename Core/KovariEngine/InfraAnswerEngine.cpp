#include "KovariEngine/InfraAnswerEngine.hpp"

#include <chrono>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Prompts.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The state of one answer, touched only by its thread.
class Run {
public:
    Run(const InfraAnswerEngine& engine, Channel<AnswerEvent>& out, std::stop_token stop)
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
        emit(AnswerEvent::stage(AnswerStage::write, "지식베이스 없이 답을 쓰고 있어요"));
        conversation_ =
            model_->conversation(engine_.system, InfraAnswerEngine::recentHistory(history),
                                 static_cast<int>(Prompts::answerMaxTokens));
        const auto draftStarted = Clock::now();
        const auto draft = write(Prompts::user(q, reference_));
        const auto draftSeconds = static_cast<long long>(secondsSince(draftStarted) + 0.5);
        step("초안을 썼어요 · " + std::to_string(draftSeconds) + "초");
        finish();
        emit(AnswerEvent::done(secondsSince(started)));
    }

    std::string write(const std::string& userText) {
        auto reply = conversation_->reply(userText);
        std::string text;
        while (auto piece = reply.next(stop_)) {
            throwIfCancelled(stop_);
            text += *piece;
            emit(AnswerEvent::token(*piece));
        }
        throwIfCancelled(stop_);
        const auto fixed = AnswerFixes::fixFences(text);
        if (fixed != text) {
            emit(AnswerEvent::finalText(fixed));
        }
        return fixed;
    }

    void step(std::string title, std::optional<std::string> detail = std::nullopt,
              std::vector<DiffLine> diff = {}) {
        emit(AnswerEvent::verifyStep({++stepCounter_, std::move(title), std::move(detail),
                                      VerifyStep::Kind::info, std::move(diff)}));
    }

    void emit(AnswerEvent event) { out_.send(std::move(event)); }

    void finish() {
        if (model_ && !finished_) {
            finished_ = true;
            model_->finished();
        }
    }

    const InfraAnswerEngine& engine_;
    Channel<AnswerEvent>& out_;
    std::stop_token stop_;
    std::shared_ptr<TextModel> model_;
    std::shared_ptr<TextConversation> conversation_;
    std::string reference_;
    std::int64_t stepCounter_ = 0;
    bool finished_ = false;
};

}  // namespace

AnswerStream InfraAnswerEngine::answer(const std::string& question,
                                       const std::vector<Exchange>& history) {
    return AnswerStream::spawn(
        [engine = *this, question, history](Channel<AnswerEvent>& out, std::stop_token stop) {
            Run(engine, out, std::move(stop))(question, history);
        });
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

}  // namespace kovari
