/*
 * Runs the workspace agent engine and its tool dispatcher against a scripted model and compares
 * the exact events that reach the consumer. The engine's loader hands back a FakeModel, each reply
 * plays the next script in its own stream, and collect turns the answer's events into strings. A
 * script halts after each piece until the consumer reports a token, so whoever reads the answer
 * must do that reporting. The trail tests at the end use no model and call the dispatcher
 * directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariEngine/WorkspaceAgentEngine.hpp"
#include "KovariEngine/WorkspacePrompts.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariWorkspace/WorkspaceFixture.hpp"

namespace kovari {
namespace {

using workspace::WorkspaceLimits;
using workspace::WorkspaceTools;
using Fixture = workspace::testing::WorkspaceFixture;

// One step of a scripted reply.
struct Step {
    // The last three kinds end the reply by throwing, so steps after them do not play: reject
    // throws ToolCallRejected, fail a runtime_error with the text, and block throws Cancelled once
    // its sleep ends.
    enum class Kind { piece, call, reject, fail, block } kind;
    std::string text;
    ToolInvocation call;
};
Step piece(std::string text) {
    return {Step::Kind::piece, std::move(text), {}};
}
Step toolCall(std::string name, std::map<std::string, ToolArgument> arguments = {}) {
    return {Step::Kind::call, "", ToolInvocation{std::move(name), std::move(arguments)}};
}
Step reject() {
    return {Step::Kind::reject, "", {}};
}
Step fail(std::string text) {
    return {Step::Kind::fail, std::move(text), {}};
}
Step block() {
    return {Step::Kind::block, "", {}};
}
using Script = std::vector<Step>;

// A tool-calling model that plays one script per reply and records what the engine gave it.
class FakeModel : public ToolCallingModel, public std::enable_shared_from_this<FakeModel> {
public:
    // failingOpens holds zero-based numbers of toolConversation calls that throw: {0} fails the
    // first open, {1} the one made for a retry.
    explicit FakeModel(std::vector<Script> scripts, std::set<int> failingOpens = {})
        : scripts_(std::move(scripts)), failingOpens_(std::move(failingOpens)) {}

    std::string complete(const std::string&, int, std::stop_token) override { return ""; }
    std::shared_ptr<TextConversation> conversation(const std::string&, const std::vector<Exchange>&,
                                                   int) override {
        throw std::logic_error("not used");
    }
    void finished() override { ++finishedCount; }

    // The consumer saw one more token. The script waits for it after each piece, so the order of
    // tokens and tool events is the same on every run.
    void tokenSeen() {
        {
            // The count changes under the mutex the waiter checks it with; otherwise the notify
            // could fall between that check and the sleep and be lost.
            std::lock_guard lock(mutex);
            ++tokensSeen_;
        }
        seen_.notify_all();
    }
    // The stop token ends the wait too, with the count unmet, so a cancelled answer does not hang
    // on a token nobody will report.
    void waitForTokens(int count, std::stop_token stop) {
        std::unique_lock lock(mutex);
        seen_.wait(lock, stop, [&] { return tokensSeen_ >= count; });
    }

    std::shared_ptr<TextConversation> toolConversation(const std::string& system,
                                                       const std::vector<Exchange>& history,
                                                       const std::vector<ToolDefinition>& tools,
                                                       int maxTokens, ToolHandler dispatch,
                                                       std::stop_token) override {
        std::lock_guard lock(mutex);
        // The number is taken and the arguments recorded before the throw below, so a failed open
        // still uses up an index.
        int index = opens++;
        systems.push_back(system);
        histories.push_back(history);
        toolLists.push_back(tools);
        tokenBudgets.push_back(maxTokens);
        if (failingOpens_.count(index)) throw std::runtime_error("could not open");
        // The conversation shares ownership of the model. shared_from_this needs an existing
        // shared_ptr, so tests create FakeModel with make_shared.
        return std::make_shared<Conversation>(shared_from_this(), std::move(dispatch));
    }

    // Guards the records, the scripts and both token counters, which the consumer and the running
    // answer touch at the same time. Tests read the records without it only after the answer's
    // stream is done.
    std::mutex mutex;
    int opens = 0;
    std::vector<std::string> systems;
    std::vector<std::vector<Exchange>> histories;
    std::vector<std::vector<ToolDefinition>> toolLists;
    std::vector<int> tokenBudgets;
    std::vector<std::string> prompts;
    std::vector<std::string> results;
    std::atomic<int> finishedCount{0};

private:
    class Conversation : public TextConversation {
    public:
        Conversation(std::shared_ptr<FakeModel> model, ToolHandler dispatch)
            : model_(std::move(model)), dispatch_(std::move(dispatch)) {}
        Stream<std::string> reply(const std::string& text) override {
            // Stays empty once the scripts run out; the reply then ends at once without text.
            Script script;
            {
                std::lock_guard lock(model_->mutex);
                model_->prompts.push_back(text);
                if (!model_->scripts_.empty()) {
                    script = model_->scripts_.front();
                    model_->scripts_.erase(model_->scripts_.begin());
                }
            }
            // Model, dispatcher and script are captured by value, so the reply can play on after
            // this Conversation is gone.
            return Stream<std::string>::spawn([model = model_, dispatch = dispatch_, script](
                                                  Channel<std::string>& out, std::stop_token stop) {
                for (const auto& step : script) {
                    switch (step.kind) {
                        case Step::Kind::piece: {
                            int sent = 0;
                            {
                                std::lock_guard lock(model->mutex);
                                // The piece takes its number before it is sent; the script goes on
                                // only when at least that many tokens have been seen.
                                sent = ++model->piecesSent_;
                            }
                            out.send(step.text);
                            model->waitForTokens(sent, stop);
                            break;
                        }
                        case Step::Kind::call: {
                            // The tool runs before the lock is taken. Holding the mutex through
                            // the call would block the consumer in tokenSeen while the tool's
                            // events wait to be read.
                            std::string result = dispatch(step.call);
                            std::lock_guard lock(model->mutex);
                            model->results.push_back(result);
                            break;
                        }
                        case Step::Kind::reject:
                            throw ToolCallRejected("broken call");
                        case Step::Kind::fail:
                            throw std::runtime_error(step.text);
                        case Step::Kind::block:
                            sys::sleepFor(std::chrono::hours(1), stop);
                            throw Cancelled();
                    }
                }
            });
        }

    private:
        std::shared_ptr<FakeModel> model_;
        ToolHandler dispatch_;
    };

    std::vector<Script> scripts_;
    std::set<int> failingOpens_;
    std::condition_variable_any seen_;
    // Both counters run over the model's whole life, across replies and retries: "a" in the first
    // reply waits for 1, "b" in the second for 2.
    int tokensSeen_ = 0;
    int piecesSent_ = 0;
};

// Turns an event into one line of text, so whole runs compare as string vectors. Done leaves out
// its seconds, which differ from run to run; collect keeps them apart. A kind not handled here
// becomes "other" and fails the comparison.
std::string describe(const AnswerEvent& event) {
    if (auto* e = event.get<AnswerEvent::Stage>())
        return "stage " + std::string(e->stage.text()) + " " + e->text;
    if (auto* e = event.get<AnswerEvent::Sources>()) {
        std::string out = "sources";
        for (const auto& s : e->sources) out += " [" + s.title + " | " + s.detail + "]";
        return out;
    }
    if (auto* e = event.get<AnswerEvent::Token>()) return "token " + e->text;
    if (auto* e = event.get<AnswerEvent::Final>()) return "final " + e->text;
    if (event.get<AnswerEvent::Done>()) return "done";
    if (event.get<AnswerEvent::Revise>()) return "revise";
    return "other";
}

struct Run {
    std::vector<std::string> events;
    std::string error;
    // Stays negative when no done event came, so a lower bound on it fails for a run that broke
    // off.
    double seconds = -1;
};

// Reads the stream to its end or its error and keeps the events that came before the error. Pass
// the model whenever its scripts hold pieces: without it nobody calls tokenSeen, and the script
// waits at its first piece.
Run collect(AnswerStream stream, FakeModel* model = nullptr) {
    Run run;
    try {
        while (auto event = stream.next()) {
            if (auto* done = event->get<AnswerEvent::Done>()) run.seconds = done->seconds;
            if (model && event->get<AnswerEvent::Token>()) model->tokenSeen();
            run.events.push_back(describe(*event));
        }
    } catch (const std::exception& error) {
        run.error = error.what();
    }
    return run;
}

// The loader sleeps for loadTime, reports "50%" and returns the given model, which is why the
// expected runs start with the loading and progress lines below.
WorkspaceAgentEngine engineFor(std::shared_ptr<FakeModel> model, std::int64_t maxCalls = 10,
                               std::vector<std::string> roots = {"ex"},
                               std::chrono::milliseconds loadTime = {}) {
    return WorkspaceAgentEngine(
        Fixture::get().workspace(roots), WorkspaceLimits(), maxCalls,
        [model, loadTime](const WorkspaceAgentEngine::Progress& progress, std::stop_token) {
            if (loadTime.count() > 0) std::this_thread::sleep_for(loadTime);
            progress("50%");
            return model;
        });
}

const std::string loading = "stage load 모델 불러오는 중";
const std::string progress = "stage load 50%";
const std::string writing = "stage write 답 쓰는 중";
const std::string searching = "stage search 파일 살펴보는 중";

TEST(WorkspaceAgentEngine, NormalAnswerWithToolCalls) {
    // One reply mixes text and two tool calls. The two calls share one search stage, each sources
    // event repeats the whole list so far, and the write stage is announced again when text
    // resumes.
    auto model = std::make_shared<FakeModel>(
        std::vector<Script>{{piece("Hi "), toolCall("list_dir"),
                             toolCall("read_file", {{"path", ToolArgument::ofString("file2.txt")}}),
                             piece("there\n")}});
    std::vector<Exchange> history = {{"q1", "a1"}, {"q2", "a2"}, {"q3", std::string(5000, 'x')}};
    auto engine = engineFor(model);
    EXPECT_FALSE(engine.isPreview());
    auto run = collect(engine.answer("what is here?", history), model.get());
    EXPECT_EQ(run.events,
              (std::vector<std::string>{
                  loading, progress, writing, "token Hi ", searching,
                  "sources [1. 목록 . (6개) | list_dir]",
                  "sources [1. 목록 . (6개) | list_dir] [2. 읽기 file2.txt 1\xE2\x80\x93"
                  "1줄 / 1 | read_file]",
                  writing, "token there\n", "final Hi there", "done"}));
    EXPECT_EQ(model->finishedCount, 1);
    EXPECT_EQ(model->prompts, (std::vector<std::string>{"what is here?"}));
    // The model is given the file's text with line numbers: the number padded to six columns, a
    // tab, then the line, here "2".
    EXPECT_EQ(model->results.at(1), "     1\t2");
    EXPECT_EQ(model->tokenBudgets, (std::vector<int>{2000}));
    EXPECT_EQ(model->toolLists.at(0), WorkspaceTools::definitions());
    EXPECT_EQ(model->histories.at(0), InfraAnswerEngine::recentHistory(history));
    // The expected system prompt is built from a second workspace over the same root, so the
    // overview must come out the same for the same files.
    auto ws = Fixture::get().workspace({"ex"});
    EXPECT_EQ(
        model->systems.at(0),
        WorkspacePrompts::system(ws, {}, WorkspacePrompts::overview(ws, WorkspaceTools(ws, {}))));
}

// A reply that promises to look or names a tool, without having called one, is followed by a
// revise event and one nudge. Revise drops the text so far: final holds only the second reply.
TEST(WorkspaceAgentEngine, NudgesADeflectingAnswerWithoutToolCalls) {
    struct Case {
        std::vector<Script> scripts;
        std::vector<std::string> events;
    } cases[] = {
        {{{piece("확인해 볼게요")}, {piece("답이에요")}},
         {loading, progress, writing, "token 확인해 볼게요", "revise", "token 답이에요",
          "final 답이에요", "done"}},
        // A nudged reply that deflects again is the answer.
        {{{piece("grep 해 볼게요")}, {piece("list_dir 써 주세요")}},
         {loading, progress, writing, "token grep 해 볼게요", "revise", "token list_dir 써 주세요",
          "final list_dir 써 주세요", "done"}},
        // After a tool call a deflecting answer stands.
        {{{toolCall("nope"), piece("grep")}},
         {loading, progress, writing, searching,
          "sources [1. 모르는 도구 nope | 거절 · Error: there is no tool named nope.]", writing,
          "token grep", "final grep", "done"}},
        // A reply that ends right after its tool calls gets no further write stage.
        {{{piece("a"), toolCall("list_dir")}},
         {loading, progress, writing, "token a", searching, "sources [1. 목록 . (6개) | list_dir]",
          "final a", "done"}},
        // An empty reply does not deflect.
        {{{}}, {loading, progress, writing, "final ", "done"}},
    };
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeModel>(c.scripts);
        EXPECT_EQ(collect(engineFor(model).answer("q", {}), model.get()).events, c.events);
        // Only the cases with two scripts expect a second prompt; at(1) would throw in the others.
        if (c.scripts.size() == 2) {
            EXPECT_EQ(model->prompts.at(1), WorkspacePrompts::nudge);
        }
    }
}

// The first rejected call makes the engine open a fresh conversation, with a note added to the
// system prompt; the second ends in the fixed failure text. Revise is sent only if text already
// went out: the first case has it, the second, rejected before any piece, does not.
TEST(WorkspaceAgentEngine, RetriesARejectedToolCallOnce) {
    struct Case {
        std::vector<Script> scripts;
        std::vector<std::string> events;
    } cases[] = {
        {{{piece("a"), reject()}, {piece("b")}},
         {loading, progress, writing, "token a", "revise", "token b", "final b", "done"}},
        {{{reject()}, {piece("b")}}, {loading, progress, writing, "token b", "final b", "done"}},
        {{{reject()}, {piece("x"), reject()}},
         {loading, progress, writing, "token x", "revise", "token " + WorkspacePrompts::toolFailure,
          "final " + WorkspacePrompts::toolFailure, "done"}},
        // A nudge after a retry goes to the fresh conversation.
        {{{reject()}, {piece("살펴볼게요")}, {piece("c")}},
         {loading, progress, writing, "token 살펴볼게요", "revise", "token c", "final c", "done"}},
    };
    for (const auto& c : cases) {
        auto model = std::make_shared<FakeModel>(c.scripts);
        EXPECT_EQ(collect(engineFor(model).answer("question", {}), model.get()).events, c.events);
        // An assert, since the next line indexes systems[1]. The last case plays three replies
        // over two opens, which shows that the nudge opens no conversation of its own.
        ASSERT_EQ(model->systems.size(), 2u);
        EXPECT_EQ(model->systems[1], model->systems[0] + "\n\n" + WorkspacePrompts::retryNote);
        // The retry asks the question again, so in the last case the nudge is prompt 2, not prompt
        // 1.
        EXPECT_EQ(model->prompts.at(1), "question");
        // One call per answer, though two conversations were opened.
        EXPECT_EQ(model->finishedCount, 1);
    }
}

// An error while loading, opening or replying reaches the consumer as the stream's exception,
// after the events already sent. The finished call is tied to a successful first open: 0 when that
// open fails, 1 when the retry's open or the reply itself fails.
TEST(WorkspaceAgentEngine, Failures) {
    // The loader fails after its progress.
    WorkspaceAgentEngine failingLoad(Fixture::get().workspace({"ex"}), {}, 5,
                                     [](const WorkspaceAgentEngine::Progress& progress,
                                        std::stop_token) -> std::shared_ptr<ToolCallingModel> {
                                         progress("50%");
                                         throw std::runtime_error("no model");
                                     });
    auto load = collect(failingLoad.answer("q", {}));
    EXPECT_EQ(load.events, (std::vector<std::string>{loading, progress}));
    EXPECT_EQ(load.error, "no model");

    auto firstOpen = std::make_shared<FakeModel>(std::vector<Script>{}, std::set<int>{0});
    auto opened = collect(engineFor(firstOpen).answer("q", {}), firstOpen.get());
    EXPECT_EQ(opened.events, (std::vector<std::string>{loading, progress}));
    EXPECT_EQ(opened.error, "could not open");
    EXPECT_EQ(firstOpen->finishedCount, 0);

    // Open 0 succeeds and its reply is rejected after "a"; open 1, the retry, throws. No revise is
    // expected, since there is no new text to replace the old.
    auto retryOpen =
        std::make_shared<FakeModel>(std::vector<Script>{{piece("a"), reject()}}, std::set<int>{1});
    auto retried = collect(engineFor(retryOpen).answer("q", {}), retryOpen.get());
    EXPECT_EQ(retried.events, (std::vector<std::string>{loading, progress, writing, "token a"}));
    EXPECT_EQ(retried.error, "could not open");
    EXPECT_EQ(retryOpen->finishedCount, 1);

    // An ordinary error is not retried: it passes through with its own text.
    auto broken = std::make_shared<FakeModel>(std::vector<Script>{{piece("a"), fail("boom")}});
    auto failed = collect(engineFor(broken).answer("q", {}), broken.get());
    EXPECT_EQ(failed.events, (std::vector<std::string>{loading, progress, writing, "token a"}));
    EXPECT_EQ(failed.error, "boom");
    EXPECT_EQ(broken->finishedCount, 1);
}

TEST(WorkspaceAgentEngine, ConsumerStoppingCancelsTheAnswer) {
    auto model = std::make_shared<FakeModel>(std::vector<Script>{{piece("a"), block()}});
    {
        // The engine is a temporary, destroyed at the end of this statement, so the running answer
        // must not depend on it.
        auto stream = engineFor(model).answer("q", {});
        while (auto event = stream.next()) {
            if (describe(*event) == "token a") {
                // Lets the script leave its wait for this token and move on to the block step.
                model->tokenSeen();
                break;
            }
        }
        stream.cancel();
        // The script's Cancelled must not come out here: a cancelled stream simply ends.
        EXPECT_FALSE(stream.next().has_value());
    }  // the stream waits for the answer's thread here
    // Checked after the scope closes, because before the answer's thread has ended the finished
    // call may still be on its way.
    EXPECT_EQ(model->finishedCount, 1);
}

TEST(WorkspaceAgentEngine, PromptFinalTextAndTiming) {
    // Two code points and eight bytes, but one character to the user. The question is thus 4001
    // characters long, and the cut to 4000 keeps the emoji whole with 3999 letters after it.
    std::string thumbs = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // an emoji with a skin-tone modifier
    std::string question = thumbs + std::string(4000, 'a');
    auto model = std::make_shared<FakeModel>(std::vector<Script>{
        {piece("  hi "), toolCall("list_dir"), toolCall("list_dir"), piece("there \n")}});
    auto run =
        collect(engineFor(model, 10, {"ex"}, std::chrono::milliseconds(50)).answer(question, {}),
                model.get());
    EXPECT_EQ(model->prompts.at(0), thumbs + std::string(3999, 'a'));
    // Tokens keep their spaces; only the final text is trimmed, so "  hi " and "there \n" end as
    // "hi there". Index 3 comes after the loading, progress and first writing events.
    EXPECT_EQ(run.events.at(3), "token   hi ");
    EXPECT_EQ(std::count(run.events.begin(), run.events.end(), writing), 2);
    EXPECT_EQ(std::count(run.events.begin(), run.events.end(), searching), 1);
    EXPECT_EQ(run.events.at(run.events.size() - 2), "final hi there");
    // The loader slept 50 ms, so the reported time has to include loading the model.
    EXPECT_GE(run.seconds, 0.05);
}

// Gathers what the dispatcher yields, under a lock because one test yields from eight threads. The
// returned function holds a pointer to this object, which must therefore outlive the dispatcher.
struct Collected {
    std::mutex mutex;
    std::vector<AnswerEvent> events;
    WorkspaceAgentEngine::Yield yield() {
        return [this](AnswerEvent event) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        };
    }
};

TEST(WorkspaceTrail, LimitsCalls) {
    auto tools = Fixture::get().tools({"ex"});
    // Three calls run against each cap. A call past the cap still counts in calls() but adds no
    // source and yields no event: with cap 2 there are 3 calls and 2 sources. The refusal goes
    // back to the model as ordinary result text, not as an exception.
    for (std::int64_t max : {0, 2}) {
        auto trail = std::make_shared<WorkspaceAgentEngine::Trail>();
        Collected collected;
        auto dispatch = WorkspaceAgentEngine::dispatch(trail, max, collected.yield(), tools);
        std::vector<std::string> texts;
        for (int i = 0; i < 3; ++i) texts.push_back(dispatch(ToolInvocation{"list_dir", {}}));
        EXPECT_EQ(texts.back(), "Tool limit reached (" + std::to_string(max) +
                                    " calls). Answer now from what you have read.");
        EXPECT_EQ(trail->calls(), 3);
        EXPECT_EQ(trail->sources().size(), static_cast<std::size_t>(max));
        EXPECT_EQ(collected.events.size(), max == 0 ? 0u : 3u);  // stage, sources, sources
    }
}

TEST(WorkspaceTrail, FailedCallsShowTheirReason) {
    auto tools = Fixture::get().tools({"ex"});
    auto trail = std::make_shared<WorkspaceAgentEngine::Trail>();
    Collected collected;
    auto dispatch = WorkspaceAgentEngine::dispatch(trail, 5, collected.yield(), tools);
    // Long enough to overrun the cut at 200 characters: "Error: Not found: " takes 18, which
    // leaves 182 of the name. The label in front is not counted.
    std::string longName(500, 'n');
    dispatch(ToolInvocation{"read_file", {{"path", ToolArgument::ofString(longName)}}});
    auto sources = trail->sources();
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].detail, "거절 · " + ("Error: Not found: " + longName).substr(0, 200));
}

// Calls from many threads get distinct numbers, and every published list only grows.
TEST(WorkspaceTrail, ConcurrentCallsPublishGrowingLists) {
    auto tools = Fixture::get().tools({"ex"});
    auto trail = std::make_shared<WorkspaceAgentEngine::Trail>();
    Collected collected;
    auto dispatch = WorkspaceAgentEngine::dispatch(trail, 100, collected.yield(), tools);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            // 8 threads with 4 calls each make 32, below the cap of 100, so none is refused.
            for (int k = 0; k < 4; ++k) dispatch(ToolInvocation{"list_dir", {}});
        });
    }
    // Once the threads are joined nothing yields any more, and the events can be read without the
    // lock.
    for (auto& t : threads) t.join();
    std::size_t last = 0;
    std::set<std::string> titles;
    for (const auto& event : collected.events) {
        if (auto* s = event.get<AnswerEvent::Sources>()) {
            // Adding a source and publishing the list must be one step in the dispatcher;
            // otherwise a list of 5 could arrive before the list of 4.
            EXPECT_EQ(s->sources.size(), last + 1);
            last = s->sources.size();
        }
    }
    // Titles start with the call's number and a dot, so "12. ..." is reduced to "12", and the
    // set's size counts the distinct numbers.
    for (const auto& s : trail->sources()) titles.insert(s.title.substr(0, s.title.find('.')));
    EXPECT_EQ(last, 32u);
    EXPECT_EQ(titles.size(), 32u);
}

}  // namespace
}  // namespace kovari
