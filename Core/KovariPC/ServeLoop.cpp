// The service loop: hello, one request line at a time, one task per ask, and the way out.
#include <unistd.h>
#include <mutex>
#include <thread>

#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/ServeOutput.hpp"
#include "KovariPC/ServeState.hpp"
#include "KovariPC/StdinLines.hpp"

namespace kovari::Serve {

namespace {

using JSON = nlohmann::json;

constexpr const char* unknownRequest = "알 수 없는 요청이에요.";

JSON errorEvent(const std::string& message) {
    return {{"ev", "error"}, {"message", message}};
}
JSON errorEvent(const std::string& id, const std::string& message) {
    return {{"ev", "error"}, {"id", id}, {"message", message}};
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
            answer();  // no thread to be had: answered in line, as before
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
        while (auto line = env_.lines.next()) {
            if (!handle(std::move(*line))) {
                break;
            }
        }
        tools_->close();
        state_->cancelAll();
        env_.servers->stopAll();
        // Lines queued behind another thread's write are out before the program leaves.
        env_.output->flush();
        return 0;
    }

private:
    // False when the service must end.
    bool handle(std::string line) {
        const JSON request = parseRequest(line);
        line = std::string();  // a long line's memory is not held while the request is served
        if (request.is_discarded() || !request.is_object() || !request.contains("op") ||
            !request["op"].is_string()) {
            env_.output->write(errorEvent(unknownRequest));
            return true;
        }
        const auto op = request["op"].get<std::string>();
        if (op == "start") {
            start(request);
        } else if (op == "ask") {
            ask(request);
        } else if (op == "cancel") {
            state_->cancel(stringOr(request, "id", ""));
        } else if (op == "tools") {
            tools_->request();
        } else if (op == "stop") {
            return false;
        } else {
            env_.output->write(errorEvent("알 수 없는 요청이에요: " + op));
        }
        return true;
    }

    void start(const JSON& request) {
        state_->cancelAll();
        env_.servers->stopAll();
        env_.servers->removeAll();
        // The old engine's servers are gone: until the new start succeeds there is no engine to
        // ask.
        state_->setEngine(nullptr);
        try {
            const CommandOptions options(startArguments(request));
            auto started = env_.start(options, *env_.servers);
            state_->setEngine(started.engine);
            env_.output->write({{"ev", "ready"}, {"info", started.info}});
        } catch (const std::exception& error) {
            env_.output->write(errorEvent(error.what()));
        }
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
        STDIN_FILENO,
        {[output](const std::string& line) { output->write(droppedLine(line)); },
         [output](std::size_t count) { output->write(droppedLines(count)); }});
    Environment environment{std::move(lines), output, std::make_shared<ServerList>(),
                            [](const CommandOptions& options, ServerList& servers) {
                                return startEngine(options, servers, std::nullopt);
                            },
                            toolInfo};
    return run(std::move(environment));
}

}  // namespace kovari::Serve
