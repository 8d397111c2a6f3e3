// The text-model interfaces through which answer engines reach a language model.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariKit/Answer.hpp"
#include "KovariKit/Channel.hpp"

namespace kovari {

// One conversation whose next assistant turn is streamed. Implementations guard their turns
// themselves, so reply may be called from any thread.
class TextConversation {
public:
    virtual ~TextConversation() = default;
    // Records the user turn at once and returns the reply's non-empty pieces; failures arrive
    // through the stream. A reply that ends normally is recorded as the assistant turn. Cancelling
    // the stream stops the work.
    virtual Stream<std::string> reply(const std::string& text) = 0;
    // The same reply read on the calling thread: each piece goes to `onPiece` as it arrives
    // (false stops reading; an exception it throws ends the reply and passes out). Throws the
    // reply's error, or Cancelled once `stop` is requested. By default it consumes reply().
    virtual void replyHere(const std::string& text, std::stop_token stop,
                           const std::function<bool(std::string)>& onPiece) {
        auto pieces = reply(text);
        while (auto piece = pieces.next(stop)) {
            if (!onPiece(std::move(*piece))) return;
        }
    }
};

// Blocking calls made from the answer's thread; each honours the caller's stop token (throws
// Cancelled).
class TextModel {
public:
    virtual ~TextModel() = default;
    // The whole answer to `prompt` as the only user turn (no system text, no history).
    virtual std::string complete(const std::string& prompt, int maxTokens,
                                 std::stop_token stop = {}) = 0;
    // A conversation of the system text and the exchanges (oldest first); sends nothing yet.
    virtual std::shared_ptr<TextConversation> conversation(const std::string& system,
                                                           const std::vector<Exchange>& history,
                                                           int maxTokens) = 0;
    // The engine no longer needs the model for this answer. Does nothing by default.
    virtual void finished() {}
};

// The model refused a tool call; the workspace agent treats it apart from other errors.
class ToolCallRejected : public std::runtime_error {
public:
    explicit ToolCallRejected(std::string reason)
        : std::runtime_error(reason), reason(std::move(reason)) {}
    std::string reason;
    bool operator==(const ToolCallRejected& other) const { return reason == other.reason; }
};

}  // namespace kovari
