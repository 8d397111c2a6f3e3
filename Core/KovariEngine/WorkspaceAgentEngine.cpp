/*
 * Answers a question by letting a model call read-only workspace tools while its reply streams out
 * as events. answer() starts a thread that calls run(), which loads the model, builds the system
 * text, opens a conversation and forwards its pieces. Tool calls come in through the handler from
 * dispatch(), possibly on other threads, and meet the reply loop in a shared Trail that holds the
 * call count, the sources and the searching flag. A broken tool call or an evasive reply each
 * earns one further attempt before the final text and the elapsed time are sent.
 */
#include "KovariEngine/WorkspaceAgentEngine.hpp"

#include <chrono>

#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariEngine/WorkspacePrompts.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Text.hpp"
#include "KovariWorkspace/ProjectInstructions.hpp"
#include "KovariWorkspace/WorkspaceText.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

constexpr std::size_t questionCharacters = 4000;
constexpr std::size_t detailCharacters = 200;
const char* const writingText = "답 쓰는 중";

// The answer's event channel as the model client's threads see it: sends after the answer ended
// are dropped instead of reaching a channel that may be gone.
class EventSink {
public:
    explicit EventSink(Channel<AnswerEvent>& out) : out_(&out) {}
    void send(AnswerEvent event) {
        std::lock_guard lock(mutex_);
        if (out_) out_->send(std::move(event));
    }
    // Takes the same mutex as send, so it waits for a send in progress; once it returns, no thread
    // touches the channel through this sink.
    void close() {
        std::lock_guard lock(mutex_);
        out_ = nullptr;
    }

private:
    std::mutex mutex_;
    Channel<AnswerEvent>* out_;
};

}  // namespace

std::int64_t WorkspaceAgentEngine::Trail::next() {
    std::lock_guard lock(mutex_);
    return ++calls_;
}

std::vector<Source> WorkspaceAgentEngine::Trail::add(
    const std::vector<Source>& more,
    const std::function<void(const std::vector<Source>&)>& publish) {
    std::lock_guard lock(mutex_);
    sources_.insert(sources_.end(), more.begin(), more.end());
    // Runs under the mutex, which is not recursive: publish must not call back into this trail.
    if (publish) publish(sources_);
    return sources_;
}

// The old value tells the caller whether the state changed, so a run of calls or pieces announces
// its stage only once.
bool WorkspaceAgentEngine::Trail::setSearching(bool value) {
    std::lock_guard lock(mutex_);
    bool before = searching_;
    searching_ = value;
    return before;
}

std::int64_t WorkspaceAgentEngine::Trail::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Source> WorkspaceAgentEngine::Trail::sources() const {
    std::lock_guard lock(mutex_);
    return sources_;
}

WorkspaceAgentEngine::WorkspaceAgentEngine(workspace::Workspace workspace,
                                           workspace::WorkspaceLimits limits,
                                           std::int64_t maxToolCalls, Loader load)
    : workspace_(std::move(workspace)),
      limits_(limits),
      maxToolCalls_(maxToolCalls),
      load_(std::move(load)) {}

ToolCallingModel::ToolHandler WorkspaceAgentEngine::dispatch(std::shared_ptr<Trail> trail,
                                                             std::int64_t maxCalls, Yield yield,
                                                             workspace::WorkspaceTools tools) {
    return [trail = std::move(trail), maxCalls, yield = std::move(yield),
            tools = std::move(tools)](const ToolInvocation& call) -> std::string {
        std::int64_t n = trail->next();
        // With maxCalls 2 the third call gets n = 3: no tool runs and no source is added, but the
        // model gets text telling it to answer. Refused calls still raise the count.
        if (n > maxCalls) {
            return "Tool limit reached (" + std::to_string(maxCalls) +
                   " calls). Answer now from what you have read.";
        }
        // Only the first call after written text announces the search stage; the reply loop clears
        // the flag at the next piece.
        if (!trail->setSearching(true)) {
            yield(AnswerEvent::stage(AnswerStage::search, "파일 살펴보는 중"));
        }
        workspace::ToolOutcome outcome = tools.run(call);
        // The title is the call number and the trace, as in "3. " plus trace. The detail is the
        // tool name, or for a failed call the start of the refusal, cut to 200 characters.
        Source source{std::to_string(n) + ". " + outcome.trace,
                      outcome.failed
                          ? "거절 \xC2\xB7 " + graphemePrefix(outcome.text, detailCharacters)
                          : sys::lossyUtf8(call.name)};
        // Each event carries the whole list so far, not just the new source.
        trail->add({source},
                   [&](const std::vector<Source>& all) { yield(AnswerEvent::sources(all)); });
        return outcome.text;
    };
}

AnswerStream WorkspaceAgentEngine::answer(const std::string& question,
                                          const std::vector<Exchange>& history) {
    // Engine, question and history are copied into the thread's function, so the caller's objects
    // may go away while the answer runs.
    return AnswerStream::spawn([engine = *this, question, history](Channel<AnswerEvent>& out,
                                                                   std::stop_token stop) {
        auto sink = std::make_shared<EventSink>(out);
        // Closes the sink on every way out of this function, also when run throws, because the
        // tool handler may still hold a copy of it while out is valid only during the call.
        struct Closer {
            std::shared_ptr<EventSink> sink;
            ~Closer() { sink->close(); }
        } closer{sink};
        engine.run(
            question, history, [sink](AnswerEvent event) { sink->send(std::move(event)); }, stop);
    });
}

void WorkspaceAgentEngine::run(const std::string& question, const std::vector<Exchange>& history,
                               const Yield& yield, std::stop_token stop) const {
    const auto started = std::chrono::steady_clock::now();
    yield(AnswerEvent::stage(AnswerStage::load, "모델 불러오는 중"));
    std::shared_ptr<ToolCallingModel> model = load_(
        [&yield](const std::string& text) { yield(AnswerEvent::stage(AnswerStage::load, text)); },
        stop);
    if (!model) throw std::runtime_error("모델을 불러오지 못했어요.");

    // The tools carry the answer's stop token, so the overview listing and the later tool calls
    // share it.
    workspace::WorkspaceTools tools = workspace::WorkspaceTools(workspace_, limits_).withStop(stop);
    auto instructions = workspace::ProjectInstructions::load(workspace_);
    std::string overview = WorkspacePrompts::overview(workspace_, tools);
    std::string system = WorkspacePrompts::system(workspace_, instructions, overview);
    auto trail = std::make_shared<Trail>();
    // One handler and one trail serve every attempt, so calls spent before a retry still count
    // against the limit.
    auto handler = dispatch(trail, maxToolCalls_, yield, tools);
    std::vector<Exchange> past = InfraAnswerEngine::recentHistory(history);
    const auto& definitions = workspace::WorkspaceTools::definitions();
    std::shared_ptr<TextConversation> conversation = model->toolConversation(
        system, past, definitions, WorkspacePrompts::answerTokens, handler, stop);

    yield(AnswerEvent::stage(AnswerStage::write, writingText));
    const std::string firstPrompt = graphemePrefix(question, questionCharacters);
    std::string prompt = firstPrompt;
    std::string text;
    // These two flags bound the loop: with one retry and one nudge at most, the model is asked for
    // no more than three replies.
    bool retried = false;
    bool nudged = false;
    while (true) {
        // Counts for the current attempt only: revise is sent just when this attempt has already
        // shown text.
        bool streamed = false;
        try {
            auto pieces = conversation->reply(prompt);
            while (auto piece = pieces.next(stop)) {
                throwIfCancelled(stop);
                // True when a tool ran since the last piece, so the display goes back from
                // searching to writing.
                if (trail->setSearching(false)) {
                    yield(AnswerEvent::stage(AnswerStage::write, writingText));
                }
                text += *piece;
                yield(AnswerEvent::token(*piece));
                streamed = true;
            }
        } catch (const ToolCallRejected&) {
            // A second rejection ends the attempts: the fixed failure text replaces whatever was
            // streamed and goes out as the answer.
            if (retried) {
                if (streamed) yield(AnswerEvent::revise());
                text = WorkspacePrompts::toolFailure;
                yield(AnswerEvent::token(text));
                break;
            }
            try {
                // The retry opens a new conversation with the original history, so the broken turn
                // is not part of it, and adds the note on the call format to the system text.
                conversation = model->toolConversation(
                    system + "\n\n" + WorkspacePrompts::retryNote, past, definitions,
                    WorkspacePrompts::answerTokens, handler, stop);
            } catch (...) {
                // An exception thrown inside this handler does not reach the catch (...) below, so
                // the model is released here too.
                model->finished();
                throw;
            }
            retried = true;
            // The prompt may be the nudge by now, which would mean nothing to a conversation that
            // has not seen the question.
            prompt = firstPrompt;
            if (streamed) yield(AnswerEvent::revise());
            text.clear();
            continue;
        } catch (...) {
            model->finished();
            throw;
        }
        // Looks at the text only if no call was made in any attempt; an answer that did use tools
        // may mention their names.
        if (!nudged && trail->calls() == 0 && WorkspacePrompts::deflects(text)) {
            nudged = true;
            // Sent in the same conversation, which already holds the question, so the nudge need
            // not repeat it.
            prompt = WorkspacePrompts::nudge;
            if (streamed) yield(AnswerEvent::revise());
            text.clear();
            continue;
        }
        break;
    }
    model->finished();
    // The tokens went out as they came; only this final text is trimmed.
    yield(AnswerEvent::finalText(stripWhiteSpace(text)));
    // Measured from before the model was loaded, on a clock that system time changes do not
    // affect.
    std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    yield(AnswerEvent::done(seconds.count()));
}

}  // namespace kovari
