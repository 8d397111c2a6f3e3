// A harness for the service loop's tests: the loop on a thread of its own, fed lines, its output
// lines collected.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KovariEngine/ScriptedEngine.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/ServeOutput.hpp"
#include "KovariPC/StdinLines.hpp"

namespace kovari::testing {

// Runs the service loop on a thread, feeding it lines and collecting its output lines from a pipe.
class ServeHarness {
public:
    using json = nlohmann::json;

    using ToolInfo = std::function<json(const std::string&)>;

    explicit ServeHarness(
        std::shared_ptr<ScriptedEngine> engine, ToolInfo toolInfo =
                                                    [](const std::string& name) {
                                                        return json{{"name", name}};
                                                    })
        : engine_(std::move(engine)) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        readFd_ = fds[0];
        auto output = std::make_shared<ServeOutput>(fds[1]);
        writeFd_ = fds[1];
        reader_ = std::thread([this] { readOutput(); });
        Serve::Environment environment{
            Stream<std::string>(input_), output, std::make_shared<ServerList>(),
            [this](const CommandOptions& options, ServerList&, std::stop_token stop) {
                ++starts;
                if (options.one("model") == "broken") {
                    throw std::runtime_error("llama-server가 멈췄어요: boom");
                }
                if (options.one("model") == "hanging") {  // a server that never answers
                    std::mutex mutex;
                    std::condition_variable_any never;
                    std::unique_lock hold(mutex);
                    never.wait(hold, stop, [] { return false; });
                    throw Cancelled();
                }
                options.need("model");
                return EngineStart{engine_, {{"modelFile", "m.gguf"}, {"ngl", "auto"}}};
            },
            std::move(toolInfo)};
        loop_ = std::thread([this, environment = std::move(environment)]() mutable {
            result = Serve::run(std::move(environment));
            // The pipe ends here, but an ask's thread may still write: /dev/null takes the
            // descriptor's place for good, so that no later pipe reuses its number.
            const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(nowhere, writeFd_);
            ::close(nowhere);
        });
    }
    ~ServeHarness() {
        input_->finish();
        joinLoop();
        reader_.join();
        ::close(readFd_);
    }

    // Waits until the loop has returned.
    void joinLoop() {
        if (loop_.joinable()) loop_.join();
    }

    void send(const std::string& line) { input_->send(line); }
    void endInput() { input_->finish(); }

    // Waits until `count` lines have been written and returns all of them.
    std::vector<json> lines(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, hangBound, [&] { return lines_.size() >= count || closed_; });
        return lines_;
    }
    // Waits until a line matches.
    json waitFor(const std::function<bool(const json&)>& match) {
        std::unique_lock lock(mutex_);
        json found;
        changed_.wait_for(lock, hangBound, [&] {
            for (const auto& line : lines_) {
                if (match(line)) {
                    found = line;
                    return true;
                }
            }
            return closed_;
        });
        return found;
    }
    std::vector<json> all() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits until the loop has closed its output; true when it has.
    bool waitClosed() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, hangBound, [&] { return closed_; });
    }

    std::atomic<int> starts{0};
    int result = -1;

private:
    // Only catches a hang: every wait ends as soon as what it waits for has arrived.
    static constexpr auto hangBound = std::chrono::seconds(120);

    void readOutput() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const auto got = ::read(readFd_, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            for (auto& line : StdinLines::cut(pending)) {
                std::lock_guard lock(mutex_);
                lines_.push_back(json::parse(line));
                changed_.notify_all();
            }
        }
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    std::shared_ptr<ScriptedEngine> engine_;
    std::shared_ptr<Channel<std::string>> input_ = std::make_shared<Channel<std::string>>();
    int readFd_ = -1;
    int writeFd_ = -1;
    std::thread loop_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> lines_;
    bool closed_ = false;
};

// The refusal of a request line past StdinLines::maxLineBytes.
inline const std::string tooLongMessage =
    "요청이 너무 길어서 받지 못했어요. 요청 한 줄은 4 MiB까지예요.";

}  // namespace kovari::testing
