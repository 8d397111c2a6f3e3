// The service loop: hello, one request line at a time, one task per ask, and the way out.
#include <unistd.h>
#include <deque>
#include <mutex>
#include <thread>

#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariPC/NoticeRun.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/ServeOutput.hpp"
#include "KovariPC/ServeState.hpp"
#include "KovariPC/StdinLines.hpp"
#include "KovariVerify/Graders.hpp"

namespace kovari::Serve {

namespace {

using JSON = nlohmann::json;

constexpr const char* unknownRequest = "알 수 없는 요청이에요.";
const std::string tooLongRequest = "요청이 너무 길어서 받지 못했어요. 요청 한 줄은 " +
                                   std::to_string(StdinLines::maxLineBytes >> 20) + " MiB까지예요.";
const std::string tooLongId =
    "요청의 id가 너무 길어요. id는 " + std::to_string(maxIdBytes) + "바이트까지예요.";

JSON errorEvent(const std::string& message) {
    return {{"ev", "error"}, {"message", message}};
}
JSON errorEvent(const std::string& id, const std::string& message) {
    return {{"ev", "error"}, {"id", id}, {"message", message}};
}

// The string "id" of a parsed request, if it has one.
std::optional<std::string> idOf(const JSON& request) {
    const auto id = request.find("id");
    if (id == request.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

std::string stringOr(const JSON& request, const char* key, std::string fallback) {
    const auto value = request.find(key);
    return value != request.end() && value->is_string() ? value->get<std::string>() : fallback;
}

std::vector<Exchange> historyOf(const JSON& request) {
    const auto history = request.find("history");
    if (history == request.end() || !history->is_array()) {
        return {};
    }
    std::vector<Exchange> out;
    for (const auto& entry : *history) {
        if (!entry.is_object()) {
            return {};
        }
        const auto question = entry.find("question");
        const auto answer = entry.find("answer");
        if (question != entry.end() && answer != entry.end() && question->is_string() &&
            answer->is_string()) {
            out.push_back({question->get<std::string>(), answer->get<std::string>()});
        }
    }
    return out;
}

// One ask, on a thread of its own, which also runs the answer: each event is written from the
// thread that made it, with no queue or hand-off between the model's reply and the output. Once
// "done" is written the answer is over: a late cancel adds nothing.
void askBody(std::shared_ptr<AnswerEngine> engine, std::shared_ptr<ServeState> state,
             std::shared_ptr<ServeOutput> output, ServeState::Task task, std::string id,
             std::string question, std::vector<Exchange> history) {
    const auto stop = task.stop.get_token();
    bool cancelled = false;
    bool done = false;
    try {
        engine->answerHere(
            question, history,
            [&](AnswerEvent event) {
                if (done) return;
                throwIfCancelled(stop);
                output->write(json(event, id));
                done = event.kind() == AnswerEvent::Kind::done;
            },
            stop);
        cancelled = !done && stop.stop_requested();
    } catch (const Cancelled&) {
        cancelled = !done;
    } catch (const LlamaError& error) {
        // The page shows the engine as stopped until an answer gets through again. Within an
        // answer a server is only started again, so a start's failure means that restart failed.
        if (!done) {
            JSON line = errorEvent(id, error.what());
            if (error.serverDown()) line["engine"] = "stopped";
            if (error.serverDown() && error.kind() != LlamaError::Kind::stopped) {
                line["restart"] = "failed";
            }
            output->write(line);
        }
    } catch (const std::exception& error) {
        if (!done) output->write(errorEvent(id, error.what()));
    }
    if (cancelled) {
        JSON line = errorEvent(id, "멈췄어요.");
        line["cancelled"] = true;
        output->write(line);
    }
    state->remove(task.serial);
}

// The "tools" replies. Probing runs each tool found (seconds on a loaded machine, aws v1 most),
// so it happens on a thread of its own and the loop goes on reading: a cancel or stop is never
// kept waiting behind it. One probe runs at a time, and its result answers every request waiting
// when it ends, those made while it ran included, so a flood of requests costs one probe, not one
// each; once the loop has ended (`close`), nothing more is written. Shared by the loop and the
// probe thread under `lock_`.
class ToolsReplies : public std::enable_shared_from_this<ToolsReplies> {
public:
    ToolsReplies(std::shared_ptr<ServeOutput> output,
                 std::function<JSON(const std::string&)> toolInfo)
        : output_(std::move(output)), toolInfo_(std::move(toolInfo)) {}

    void request() {
        {
            std::lock_guard hold(lock_);
            ++wanted_;
            if (running_) return;
            running_ = true;
        }
        try {
            std::thread([self = shared_from_this()] { self->answer(); }).detach();
        } catch (const std::system_error&) {
            answer();  // no thread to be had: answered on this thread
        }
    }

    void close() {
        std::lock_guard hold(lock_);
        open_ = false;
    }

private:
    void answer() {
        for (;;) {
            {
                std::lock_guard hold(lock_);
                if (wanted_ == 0 || !open_) {
                    running_ = false;
                    return;
                }
            }
            JSON tools = JSON::array();
            for (const auto& name : VerifyTools::all()) {
                if (!isOpen()) {
                    std::lock_guard hold(lock_);
                    running_ = false;
                    return;
                }
                tools.push_back(toolInfo_(name));
            }
            const std::string reply = JSON{{"ev", "tools"}, {"tools", tools}}.dump(
                -1, ' ', false, JSON::error_handler_t::replace);
            std::lock_guard hold(lock_);
            for (; wanted_ > 0 && open_; --wanted_) output_->writeLine(reply);
        }
    }

    bool isOpen() {
        std::lock_guard hold(lock_);
        return open_;
    }

    const std::shared_ptr<ServeOutput> output_;
    const std::function<JSON(const std::string&)> toolInfo_;
    std::mutex lock_;
    int wanted_ = 0;
    bool running_ = false;
    bool open_ = true;
};

class Loop {
public:
    explicit Loop(Environment environment)
        : env_(std::move(environment)),
          state_(std::make_shared<ServeState>()),
          tools_(std::make_shared<ToolsReplies>(env_.output, env_.toolInfo)) {}

    int run() {
        env_.output->write({{"ev", "hello"}, {"version", 1}});
        if (env_.afterHello) env_.afterHello();
        while (auto line = nextLine()) {
            if (!handle(std::move(*line))) {
                break;
            }
        }
        tellRefused(refused_.end());
        cancelHeld();
        tools_->close();
        state_->cancelAll();
        env_.servers->stopAll();
        // Lines queued behind another thread's write are out before the program leaves.
        env_.output->flush();
        return 0;
    }

private:
    // The next line: those held while a start ran come first.
    std::optional<std::string> nextLine() {
        if (held_.empty()) return take({});
        std::string line = std::move(held_.front());
        held_.pop_front();
        heldBytes_ -= StdinLines::queuedBytes(line);
        return line;
    }

    // The next line of the input, or none at its end; throws Cancelled once `stop` is requested.
    // While it waits, counts of notices not yet told are told when they are due, so that a
    // sender that stops writing still hears of them.
    std::optional<std::string> take(std::stop_token stop) {
        for (;;) {
            auto due = refused_.dueAt();
            if (const auto other = dropped_.dueAt(); other && (!due || *other < *due)) due = other;
            if (!due || env_.lines.channel()->awaitReady(stop, *due)) {
                return env_.lines.next(stop);
            }
            if (stop.stop_requested()) throw Cancelled();
            const auto now = NoticeRun::Clock::now();
            if (const auto at = refused_.dueAt(); at && *at <= now) tellRefused(refused_.take());
            if (const auto at = dropped_.dueAt(); at && *at <= now) tellDropped(dropped_.take());
        }
    }

    // A line refused with `message`: with its id (bounded) when it has one, else as one of a run
    // of such lines, of which the first few are answered one by one and the rest counted.
    void refuse(const std::string& message, const std::optional<std::string>& id) {
        if (id) {
            env_.output->write(errorEvent(boundedId(*id), message));
        } else if (refused_.note()) {
            env_.output->write(errorEvent(message));
        } else {
            tellRefused(refused_.due());
        }
    }
    void tellRefused(std::size_t count) {
        if (count > 0) env_.output->write(refusedLines(count));
    }
    void tellDropped(std::size_t count) {
        if (count > 0) env_.output->write(droppedLines(count));
    }

    // False when the service must end.
    bool handle(std::string line) {
        if (StdinLines::isOverlong(line)) {
            refuse(tooLongRequest, probeId(line));
            return true;
        }
        const JSON request = parseRequest(line);
        if (request.is_discarded() || !request.is_object() || !request.contains("op") ||
            !request["op"].is_string()) {
            refuse(unknownRequest, request.is_object() ? idOf(request) : probeId(line));
            return true;
        }
        line = std::string();  // a long line's memory is not held while the request is served
        const auto op = request["op"].get<std::string>();
        if (const auto id = idOf(request); id && id->size() > maxIdBytes && op != "stop") {
            refuse(tooLongId, id);
            return true;
        }
        if (op == "start" || op == "ask" || op == "cancel" || op == "tools" || op == "stop") {
            tellRefused(refused_.end());  // a request ends a run of refused lines
        }
        if (op == "start") {
            return start(request);
        } else if (op == "ask") {
            ask(request);
        } else if (op == "cancel") {
            state_->cancel(stringOr(request, "id", ""));
        } else if (op == "tools") {
            tools_->request();
        } else if (op == "stop") {
            return false;
        } else {
            refuse("알 수 없는 요청이에요: " + boundedId(op), idOf(request));
        }
        return true;
    }

    // A start waits for its servers (minutes for a large model), so it runs on a thread of its own
    // while the loop goes on reading: a "stop" or the end of input ends it at once, its servers
    // stopped, and ends the service; every other line is held and handled once the start has
    // ended, in order. False when the service must end.
    bool start(const JSON& request) {
        state_->cancelAll();
        env_.servers->stopAll();
        env_.servers->removeAll();
        // The old engine's servers are gone: until the new start succeeds there is no engine to
        // ask.
        state_->setEngine(nullptr);
        std::optional<EngineStart> started;
        std::exception_ptr failure;
        std::stop_source ended;  // the start has ended: the loop stops reading for it
        // `cancel` fires on a stop or the end of input, and when the loop leaves by an exception
        // (the thread's end requests it, then waits).
        const auto body = [&](std::stop_token cancel) {
            try {
                const CommandOptions options(startArguments(request));
                started = env_.start(options, *env_.servers, std::move(cancel));
            } catch (...) {
                failure = std::current_exception();
            }
            ended.request_stop();
        };
        bool goOn = true;
        std::jthread thread;
        try {
            thread = std::jthread(body);
        } catch (const std::system_error&) {
            body({});  // no thread to be had: started on this thread
        }
        if (thread.joinable()) {
            goOn = readWhileStarting(ended.get_token());
            if (!goOn) thread.request_stop();
            thread.join();
        }
        if (!goOn) return false;  // the way out stops whatever server did start
        if (started) {
            state_->setEngine(started->engine);
            env_.output->write({{"ev", "ready"}, {"info", started->info}});
            return true;
        }
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            env_.output->write(errorEvent(error.what()));
        }
        return true;
    }

    // Reads while a start runs, until `ended`; false when a stop or the end of input came. Lines
    // are held within the input queue's own bounds; past them the loop goes on reading, so that a
    // stop or the end of input is seen whatever waits before it, and drops the rest, told as the
    // input's reader tells its drops. A dropped line is looked into only when it may be a stop,
    // so a flood costs no parsing here.
    bool readWhileStarting(std::stop_token ended) {
        for (;;) {
            std::optional<std::string> line;
            try {
                line = take(ended);
            } catch (const Cancelled&) {
                tellDropped(dropped_.end());
                return true;
            }
            if (!line || isStopRequest(*line)) {
                tellDropped(dropped_.end());
                return false;
            }
            if (held_.size() >= StdinLines::maxQueuedLines ||
                heldBytes_ > StdinLines::maxQueuedBytes - StdinLines::queuedBytes(*line)) {
                if (dropped_.note()) {
                    env_.output->write(droppedLine(*line));
                } else {
                    tellDropped(dropped_.due());
                }
                continue;
            }
            tellDropped(dropped_.end());
            heldBytes_ += StdinLines::queuedBytes(*line);
            held_.push_back(std::move(*line));
        }
    }

    // The service ends with lines still held: each ask among them ends as a running one does. The
    // lines are only looked into for their op and id, not parsed (each may be megabytes).
    void cancelHeld() {
        for (const auto& line : held_) {
            if (const auto id = askId(line)) {
                JSON cancelled = errorEvent(*id, "멈췄어요.");
                cancelled["cancelled"] = true;
                env_.output->write(cancelled);
            }
        }
        held_.clear();
        heldBytes_ = 0;
    }

    void ask(const JSON& request) {
        const auto id = stringOr(request, "id", "");
        const auto question = stringOr(request, "question", "");
        if (question.empty()) {
            env_.output->write(errorEvent(id, "질문이 비어 있어요."));
            return;
        }
        auto engine = state_->engine();
        if (!engine) {
            env_.output->write(errorEvent(id, "모델이 아직 준비되지 않았어요."));
            return;
        }
        const auto task = state_->add(id, maxRunningAsks);
        if (!task) {
            env_.output->write(errorEvent(id, "동시에 답할 수 있는 질문은 " +
                                                  std::to_string(maxRunningAsks) +
                                                  "개까지예요. 앞의 답이 끝난 뒤 다시 물어봐 "
                                                  "주세요."));
            return;
        }
        try {
            std::thread(askBody, std::move(engine), state_, env_.output, *task, id, question,
                        historyOf(request))
                .detach();
        } catch (const std::system_error&) {
            state_->remove(task->serial);
            env_.output->write(
                errorEvent(id, "답할 스레드를 만들지 못했어요. 잠시 뒤 다시 물어봐 주세요."));
        }
    }

    Environment env_;
    std::shared_ptr<ServeState> state_;
    std::shared_ptr<ToolsReplies> tools_;
    std::deque<std::string> held_;         // lines read while a start ran, not yet handled
    std::size_t heldBytes_ = 0;            // their weight, as the input queue counts it
    NoticeRun refused_{refusalsToldEach};  // lines that were no request, without an id
    NoticeRun dropped_{1};                 // lines dropped while a start ran
};

}  // namespace

int run(Environment environment) {
    return Loop(std::move(environment)).run();
}

int run() {
    auto output = std::make_shared<ServeOutput>(STDOUT_FILENO);
    // Lines dropped while the loop is busy are told from the reader's thread: the loop may be the
    // very request that keeps it busy.
    auto lines = StdinLines::stream(
        STDIN_FILENO, {[output](const std::string& line) { output->write(droppedLine(line)); },
                       [output](std::size_t count) { output->write(droppedLines(count)); }});
    Environment environment{
        std::move(lines), output, std::make_shared<ServerList>(),
        [](const CommandOptions& options, ServerList& servers, std::stop_token stop) {
            return startEngine(options, servers, std::nullopt, std::move(stop));
        },
        toolInfo};
    // What killed Cores left is swept once "hello" is out, in the background; leaving stops it.
    std::jthread sweep;
    environment.afterHello = [&sweep] { sweep = Graders::removeAbandonedWorkInBackground(); };
    return run(std::move(environment));
}

}  // namespace kovari::Serve
