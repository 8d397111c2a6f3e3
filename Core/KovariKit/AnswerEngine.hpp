// AnswerEngine, the interface every answer engine implements, and AnswerStream, its event stream.
#pragma once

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
};

}  // namespace kovari
