// FakeTextModel: a scripted TextModel for engine tests (complete replies, reply pieces, errors,
// blocking).
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "KovariEngine/TextModel.hpp"
#include "KovariKit/Cancel.hpp"

namespace kovari::testing {

// Plays back a script in place of a real model. complete() takes the next entry of completions,
// and reply() on any conversation takes the next Reply and streams its pieces. What the engine
// passed in is recorded under the same lock. Conversations keep no state of their own, so they all
// draw on the one queue and write to the one set of records.
class FakeTextModel : public TextModel {
public:
    struct Reply {
        std::vector<std::string> pieces;
        std::optional<std::string> errorAfter;  // the stream fails after the pieces
        bool blockAfter = false;                // after the pieces, wait until cancelled
    };

    // Shared between the engine's thread and the test; `lock` guards the scripts and the records.
    std::mutex lock;
    std::deque<std::string> completions;
    std::deque<Reply> replies;
    std::vector<std::string> prompts;    // complete() prompts
    std::vector<std::string> userTexts;  // reply() texts
    std::vector<Exchange> history;       // of the last conversation
    std::string system;
    // Atomic because finished() counts without taking the lock.
    std::atomic<int> finishedCalls{0};

    std::string complete(const std::string& prompt, int, std::stop_token) override {
        std::lock_guard guard(lock);
        prompts.push_back(prompt);
        // With no completion queued the prompt is still recorded and the result is an empty
        // string.
        if (completions.empty()) {
            return "";
        }
        auto reply = completions.front();
        completions.pop_front();
        return reply;
    }

    std::shared_ptr<TextConversation> conversation(const std::string& systemText,
                                                   const std::vector<Exchange>& turns,
                                                   int) override {
        std::lock_guard guard(lock);
        system = systemText;
        history = turns;
        return std::make_shared<Conversation>(*this);
    }

    void finished() override { ++finishedCalls; }

private:
    class Conversation : public TextConversation {
    public:
        explicit Conversation(FakeTextModel& model) : model_(model) {}
        Stream<std::string> reply(const std::string& text) override {
            // With no reply queued this default stays: no pieces, no block, no error, so the
            // stream just ends.
            Reply script;
            {
                std::lock_guard guard(model_.lock);
                model_.userTexts.push_back(text);
                if (!model_.replies.empty()) {
                    script = model_.replies.front();
                    model_.replies.pop_front();
                }
            }
            // The script is captured by value, so the producer needs neither the lock nor the
            // model while it streams.
            return Stream<std::string>::spawn(
                [script](Channel<std::string>& out, std::stop_token stop) {
                    for (const auto& piece : script.pieces) {
                        out.send(piece);
                    }
                    // Checked before errorAfter: a Reply with both set ends in Cancelled, and its
                    // error is not thrown.
                    if (script.blockAfter) {
                        sys::sleepFor(std::chrono::hours(1), stop);
                        throw Cancelled();
                    }
                    if (script.errorAfter) {
                        throw std::runtime_error(*script.errorAfter);
                    }
                });
        }

    private:
        // Not owned: the model must outlive its conversations.
        FakeTextModel& model_;
    };
};

}  // namespace kovari::testing
