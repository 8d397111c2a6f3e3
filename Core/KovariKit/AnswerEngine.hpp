// AnswerEngine, the interface every answer engine implements, and AnswerStream, its event stream.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariKit/Answer.hpp"
#include "KovariKit/Channel.hpp"

namespace kovari {

// The events of one answer. Dropping or cancelling it cancels the engine's work for it.
using AnswerStream = Stream<AnswerEvent>;

class AnswerEngine {
public:
    virtual ~AnswerEngine() = default;

    // True for an engine that plays a fixed demonstration answer instead of asking a model.
    virtual bool isPreview() const = 0;

    // Returns at once; the events are produced on a thread of the engine's own. The stream ends
    // normally after the last event, or with an error whose what() is the message for the user.
    // `history` is oldest first.
    virtual AnswerStream answer(const std::string& question,
                                const std::vector<Exchange>& history) = 0;

    // Receives the events of answerHere on the answering thread, in order; may throw (Cancelled
    // to stop the answer).
    using EventReceiver = std::function<void(AnswerEvent)>;
    // The same answer on the calling thread: each event goes to `sink` as it is made, without a
    // hand-off to another thread, so a streamed token reaches the sink with no queue in between.
    // Returns after the last event; throws the answer's error, or Cancelled once `stop` is
    // requested. By default it consumes answer(); engines that can run inline override it.
    virtual void answerHere(const std::string& question, const std::vector<Exchange>& history,
                            const EventReceiver& sink, std::stop_token stop) {
        auto stream = answer(question, history);
        while (auto event = stream.next(stop)) sink(std::move(*event));
    }
};

}  // namespace kovari
