// A scripted AnswerEngine for tests of the service and the harness: fixed events, an optional
// error, and an optional wait (until cancelled) before or after the events.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KovariKit/AnswerEngine.hpp"
#include "KovariKit/Cancel.hpp"

namespace kovari::testing {

class ScriptedEngine : public AnswerEngine {
public:
    struct Script {
        std::vector<AnswerEvent> events;
        std::optional<std::string> error;  // the stream ends with this error after the events
        bool blockAfter = false;  // after the events, wait until cancelled (no end of stream)
    };

    // One script per question (by prompt), or the default.
    std::function<Script(const std::string& question)> script = [](const std::string&) {
        return Script{};
    };
    std::atomic<int> asked{0};
    std::atomic<int> cancelled{0};

    bool isPreview() const override { return false; }

    AnswerStream answer(const std::string& question, const std::vector<Exchange>&) override {
        ++asked;
        auto plan = script(question);
        return AnswerStream::spawn([this, plan](Channel<AnswerEvent>& out, std::stop_token stop) {
            for (const auto& event : plan.events) {
                out.send(event);
            }
            if (plan.blockAfter) {
                sys::sleepFor(std::chrono::hours(1), stop);
                ++cancelled;
                throw Cancelled();
            }
            if (plan.error) {
                throw std::runtime_error(*plan.error);
            }
        });
    }
};

inline std::vector<AnswerEvent> simpleAnswer(const std::string& text, double seconds = 1.0) {
    return {AnswerEvent::stage(AnswerStage::write, "답을 쓰고 있어요"), AnswerEvent::token(text),
            AnswerEvent::done(seconds)};
}

}  // namespace kovari::testing
