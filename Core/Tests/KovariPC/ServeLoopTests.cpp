#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <numeric>

#include "KovariEngine/ScriptedEngine.hpp"
#include "KovariKit/VerifyTools.hpp"
#include "KovariPC/Serve.hpp"
#include "KovariPC/StdinLines.hpp"
#include "ServeHarness.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::ScriptedEngine;
using testing::ServeHarness;
using testing::tooLongMessage;

auto isEvent(const std::string& ev, const std::string& id) {
    return [ev, id](const json& line) {
        return line.value("ev", "") == ev && line.value("id", "?") == id;
    };
}

const json cancelledLine(const std::string& id) {
    return {{"ev", "error"}, {"id", id}, {"message", "멈췄어요."}, {"cancelled", true}};
}

// A cancel request padded with `count` empty objects: 2 × count + 4 opening brackets and commas.
std::string manyValues(std::size_t count) {
    std::string line = R"({"op":"cancel","id":"nobody","pad":[)";
    for (std::size_t i = 0; i < count; ++i) line += i == 0 ? "{}" : ",{}";
    return line + "]}";
}

TEST(ServeLoop, RefusesBadRequests) {
    ServeHarness serve(std::make_shared<ScriptedEngine>());
    struct Case {
        std::string line;
        json expected;
    };
    const Case cases[] = {
        {"[1]", {{"ev", "error"}, {"message", "알 수 없는 요청이에요."}}},
        {"5", {{"ev", "error"}, {"message", "알 수 없는 요청이에요."}}},
        {"{\"op\":1}", {{"ev", "error"}, {"message", "알 수 없는 요청이에요."}}},
        {"{\"op\":\"x\xff\"}", {{"ev", "error"}, {"message", "알 수 없는 요청이에요."}}},
        {R"({"op":"start1"})", {{"ev", "error"}, {"message", "알 수 없는 요청이에요: start1"}}},
        {R"({"op":""})", {{"ev", "error"}, {"message", "알 수 없는 요청이에요: "}}},
        {R"({"op":"ask","id":"a","question":"q"})",
         {{"ev", "error"}, {"id", "a"}, {"message", "모델이 아직 준비되지 않았어요."}}},
        {R"({"op":"ask","id":7,"question":""})",
         {{"ev", "error"}, {"id", ""}, {"message", "질문이 비어 있어요."}}},
        {R"({"op":"start","model":""})", {{"ev", "error"}, {"message", "--model is required"}}},
        {R"({"op":"cancel","id":"nobody"})", nullptr},
        // Nested past any request: refused before it is parsed (with the id it starts with).
        {R"({"op":"cancel","id":"nobody","pad":)" + std::string(Serve::maxRequestDepth, '[') +
             std::string(Serve::maxRequestDepth, ']') + "}",
         {{"ev", "error"}, {"id", "nobody"}, {"message", "알 수 없는 요청이에요."}}},
        // Guards the line of many small values that built thirty times its size: refused before
        // it is parsed once it could hold more values than any request, read up to that.
        {manyValues(Serve::maxRequestValues / 2 - 2), nullptr},
        {manyValues(Serve::maxRequestValues / 2 - 1),
         {{"ev", "error"}, {"id", "nobody"}, {"message", "알 수 없는 요청이에요."}}},
    };
    std::vector<json> expected{{{"ev", "hello"}, {"version", 1}}};
    for (const auto& c : cases) {
        serve.send(c.line);
        if (!c.expected.is_null()) {
            expected.push_back(c.expected);
        }
    }
    serve.send(R"({"op":"tools"})");
    EXPECT_EQ(serve.lines(expected.size() + 1).size(), expected.size() + 1);
    const auto lines = serve.all();
    EXPECT_EQ(std::vector<json>(lines.begin(), lines.end() - 1), expected);
    ASSERT_TRUE(lines.back().contains("tools")) << lines.back();
    EXPECT_EQ(lines.back()["tools"].size(), 8u);
    EXPECT_EQ(lines.back()["tools"][0].value("name", ""), "terraform");
}

TEST(ServeLoop, AnswersWithTheIdAndTheHistory) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string& question) {
        return ScriptedEngine::Script{testing::simpleAnswer("re: " + question), std::nullopt,
                                      false};
    };
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m","ngl":"auto"})");
    serve.send(R"({"op":"ask","question":"   "})");
    serve.send(R"({"op":"ask","id":"t2","question":"q","history":"nope"})");
    EXPECT_EQ(serve.waitFor(isEvent("done", "")).value("seconds", 0.0), 1.0);
    EXPECT_EQ(serve.waitFor(isEvent("token", "t2"))["text"], "re: q");
    serve.waitFor(isEvent("done", "t2"));
    const auto lines = serve.all();
    EXPECT_EQ(lines[1],
              json::parse(R"({"ev":"ready","info":{"modelFile":"m.gguf","ngl":"auto"}})"));
}

TEST(ServeLoop, CancelEndsTheRunningAnswerOnce) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string&) {
        return ScriptedEngine::Script{{AnswerEvent::token("a")}, std::nullopt, true};
    };
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    serve.send(R"({"op":"ask","id":"t1","question":"q"})");
    serve.waitFor(isEvent("token", "t1"));
    serve.send(R"({"op":"cancel","id":"t1"})");
    EXPECT_EQ(serve.waitFor(isEvent("error", "t1")), cancelledLine("t1"));
}

// An engine whose answer is one token of the question, then a wait until cancelled.
std::shared_ptr<ScriptedEngine> echoingEngine() {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string& question) {
        return ScriptedEngine::Script{{AnswerEvent::token(question)}, std::nullopt, true};
    };
    return engine;
}

// Guards the lost control of answers sharing an id: every one of them stays cancellable, and the
// end of one does not make the other unreachable.
TEST(ServeLoop, AsksSharingAnIdAreAllCancellable) {
    auto engine = echoingEngine();
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    serve.send(R"({"op":"ask","id":"t","question":"first"})");
    serve.send(R"({"op":"ask","id":"t","question":"second"})");
    serve.lines(4);  // hello, ready, two tokens
    serve.send(R"({"op":"cancel","id":"t"})");
    serve.lines(5);
    serve.send(R"({"op":"cancel","id":"t"})");
    const auto lines = serve.lines(6);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], cancelledLine("t"));
    EXPECT_EQ(lines[5], cancelledLine("t"));
    EXPECT_EQ(engine->cancelled, 2);
}

TEST(ServeLoop, StartCancelsRunningAnswers) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string&) {
        return ScriptedEngine::Script{{AnswerEvent::token("a")}, std::nullopt, true};
    };
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    serve.send(R"({"op":"ask","id":"a","question":"q"})");
    serve.send(R"({"op":"ask","id":"a","question":"q"})");
    serve.lines(4);
    serve.send(R"({"op":"start","model":"broken"})");
    serve.lines(7);
    serve.send(R"({"op":"ask","id":"b","question":"q"})");
    const auto lines = serve.lines(8);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), cancelledLine("a")), 2);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        json{{"ev", "error"}, {"message", "llama-server가 멈췄어요: boom"}}),
              lines.end());
    // After a failed start there is no engine to ask.
    EXPECT_EQ(lines.back(),
              (json{{"ev", "error"}, {"id", "b"}, {"message", "모델이 아직 준비되지 않았어요."}}));
}

// Guards the answer that reported success and then failure: a cancel after "done" writes nothing
// more.
TEST(ServeLoop, NothingFollowsDone) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string&) {
        return ScriptedEngine::Script{testing::simpleAnswer("a"), std::nullopt, true};
    };
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    serve.send(R"({"op":"ask","id":"t","question":"q"})");
    serve.waitFor(isEvent("done", "t"));
    serve.send(R"({"op":"cancel","id":"t"})");
    serve.send(R"({"op":"tools"})");
    serve.waitFor([](const json& line) { return line.value("ev", "") == "tools"; });
    for (const auto& line : serve.all()) {
        EXPECT_NE(line.value("ev", ""), "error") << line;
    }
}

TEST(ServeLoop, FailuresAndUnwritableEvents) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string&) {
        return ScriptedEngine::Script{{AnswerEvent::token("\xe0\xa0"), AnswerEvent::token("b")},
                                      "모델이 답하지 않았어요.",
                                      false};
    };
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    serve.send(R"({"op":"ask","id":"t","question":"q"})");
    EXPECT_EQ(serve.waitFor(isEvent("error", "t")),
              (json{{"ev", "error"}, {"id", "t"}, {"message", "모델이 답하지 않았어요."}}));
    const auto lines = serve.all();
    ASSERT_EQ(lines.size(), 4u);  // hello, ready, token "b", error: the split character is skipped
    EXPECT_EQ(lines[2].value("text", ""), "b");
}

TEST(ServeLoop, StopAndEndOfInputCancelAndReturnZero) {
    for (const bool explicitStop : {true, false}) {
        auto engine = std::make_shared<ScriptedEngine>();
        engine->script = [](const std::string&) {
            return ScriptedEngine::Script{{AnswerEvent::token("a")}, std::nullopt, true};
        };
        auto serve = std::make_unique<ServeHarness>(engine);
        serve->send(R"({"op":"start","model":"m"})");
        serve->send(R"({"op":"ask","id":"t","question":"q"})");
        serve->waitFor(isEvent("token", "t"));
        if (explicitStop) {
            serve->send(R"({"op":"stop"})");
        } else {
            serve->endInput();
        }
        serve.reset();  // joins the loop
        // The answer's thread sees its cancel on its own time; the bound only catches a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (engine->cancelled == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(engine->cancelled, 1);
    }
}

// Guards the start that could not be stopped: the loop read nothing while a start waited for its
// servers, so a stop or the end of input waited with it. Either ends the start and the service at
// once; an ask sent behind the start ends cancelled, and a start that does end lets the lines held
// behind it through in order.
TEST(ServeLoop, StopAndEndOfInputEndAStartUnderWay) {
    for (const bool explicitStop : {true, false}) {
        ServeHarness serve(echoingEngine());
        serve.send(R"({"op":"start","model":"hanging"})");
        serve.send(R"({"op":"ask","id":"t1","question":"q"})");
        if (explicitStop) {
            serve.send(R"({"op":"stop"})");
        } else {
            serve.endInput();
        }
        EXPECT_TRUE(serve.waitClosed());
        serve.joinLoop();
        EXPECT_EQ(serve.result, 0);
        EXPECT_EQ(serve.all(),
                  (std::vector<json>{{{"ev", "hello"}, {"version", 1}}, cancelledLine("t1")}));
    }
    auto answering = std::make_shared<ScriptedEngine>();
    answering->script = [](const std::string& question) {
        return ScriptedEngine::Script{testing::simpleAnswer(question), std::nullopt, false};
    };
    ServeHarness serve(answering);
    serve.send(R"({"op":"start","model":"broken"})");
    serve.send(R"({"op":"ask","id":"t1","question":"q"})");
    serve.send(R"({"op":"start","model":"m"})");
    serve.send(R"({"op":"ask","id":"t2","question":"q"})");
    serve.waitFor(isEvent("done", "t2"));
    const auto lines = serve.all();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1].value("message", ""), "llama-server가 멈췄어요: boom");
    EXPECT_EQ(lines[2],
              (json{{"ev", "error"}, {"id", "t1"}, {"message", "모델이 아직 준비되지 않았어요."}}));
    EXPECT_EQ(lines[3].value("ev", ""), "ready");
}

// The counts told by the error lines of the service's grouped notices whose message starts with
// `prefix` and goes on with the count.
std::vector<std::size_t> countsTold(const std::vector<json>& lines, const std::string& prefix) {
    std::vector<std::size_t> counts;
    for (const auto& line : lines) {
        const std::string message = line.value("message", "");
        if (line.value("ev", "") == "error" && !line.contains("id") && message.starts_with(prefix))
            counts.push_back(std::stoul(message.substr(prefix.size())));
    }
    return counts;
}

// Guards the stop that waited behind a full queue: once as many lines as the input queue holds
// waited behind a start, the loop stopped reading, so a stop or the end of input was seen only
// when the start ended. Either now ends the start however many lines wait before it: the asks
// held end cancelled, and the lines past the queue's bounds are told as dropped.
// Also guards the stop spelt with an escape, which was dropped there: only a line holding the word
// was looked into.
TEST(ServeLoop, StopBehindAFullQueueEndsAStart) {
    const std::size_t waiting = StdinLines::maxQueuedLines + 40;
    const auto askLine = [](std::size_t i) {
        return json{{"op", "ask"}, {"id", "a" + std::to_string(i)}, {"question", "q"}}.dump();
    };
    for (const bool explicitStop : {true, false}) {
        ServeHarness serve(echoingEngine());
        serve.send(R"({"op":"start","model":"hanging"})");
        for (std::size_t i = 0; i < waiting; ++i) serve.send(askLine(i));
        if (explicitStop) {
            serve.send(R"({"op":"st\u006fp"})");
        } else {
            serve.endInput();
        }
        ASSERT_TRUE(serve.waitClosed());
        serve.joinLoop();
        const auto lines = serve.all();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], Serve::droppedLine(askLine(StdinLines::maxQueuedLines)));
        const auto counts = countsTold(lines, "요청이 너무 많이 밀려 있어서 요청 ");
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t{0}),
                  waiting - StdinLines::maxQueuedLines - 1);
        for (std::size_t i = 0; i < StdinLines::maxQueuedLines; ++i) {
            const auto id = "a" + std::to_string(i);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), cancelledLine(id)), 1) << id;
        }
        EXPECT_EQ(lines.size(), 2 + counts.size() + StdinLines::maxQueuedLines);
    }
}

// Guards the reply per line that was no request (a flood of two-byte lines cost seconds of
// work): the first lines of such a run are answered one by one, the rest told as one count,
// when the run ends or once the input is quiet for a moment. A refused line whose id can be read
// is answered with it, even a line far past the longest one read.
TEST(ServeLoop, RefusedLinesAreGroupedAndKeepTheirIds) {
    ServeHarness serve(std::make_shared<ScriptedEngine>());
    const std::size_t flood = 1000;
    for (std::size_t i = 0; i < Serve::refusalsToldEach + flood; ++i) serve.send("x");
    serve.send(R"({"op":"cancel","id":"nobody"})");
    for (std::size_t i = 0; i < Serve::refusalsToldEach + 5; ++i) serve.send("y");
    // The last run's count is told once the input has been quiet for a moment.
    const json five = Serve::refusedLines(5);
    EXPECT_EQ(serve.waitFor([&](const json& line) { return line == five; }), five);
    // The flood's count is told at its end (and once a second while it lasts).
    const auto counts = countsTold(serve.all(), "알 수 없는 요청이 ");
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::size_t{0}), flood + 5);
    const json unknown = {{"ev", "error"}, {"message", "알 수 없는 요청이에요."}};
    const auto lines = serve.all();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), unknown), 2 * Serve::refusalsToldEach);

    StdinLines::LineCutter cutter;
    const auto overlong = cutter.feed(R"({"op":"ask","id":"big","question":")" +
                                      std::string(StdinLines::maxLineBytes, 'q') + "\"}\n");
    ASSERT_EQ(overlong.size(), 1u);
    struct Case {
        std::string line;
        json expected;
    };
    const Case cases[] = {
        {overlong[0], {{"ev", "error"}, {"id", "big"}, {"message", tooLongMessage}}},
        {R"({"id":"deep","op":"cancel","pad":)" + std::string(Serve::maxRequestDepth + 1, '['),
         {{"ev", "error"}, {"id", "deep"}, {"message", "알 수 없는 요청이에요."}}},
        {R"({"op":"ask","id":"cut","question":"q",)",
         {{"ev", "error"}, {"id", "cut"}, {"message", "알 수 없는 요청이에요."}}},
        {R"({"op":"asks","id":"typo"})",
         {{"ev", "error"}, {"id", "typo"}, {"message", "알 수 없는 요청이에요: asks"}}},
        {R"({"id":"noop"})",
         {{"ev", "error"}, {"id", "noop"}, {"message", "알 수 없는 요청이에요."}}},
    };
    // Every line of the runs above has been written: the count of the last one is the last line.
    const auto before = serve.all().size();
    std::vector<json> expected;
    for (const auto& c : cases) {
        serve.send(c.line);
        expected.push_back(c.expected);
    }
    const auto all = serve.lines(before + std::size(cases));
    ASSERT_EQ(all.size(), before + std::size(cases));
    EXPECT_EQ(std::vector<json>(all.end() - std::size(cases), all.end()), expected);
}

// A tool probe that stays in its first call until the test lets it go.
class HeldProbe {
public:
    ServeHarness::ToolInfo function(const std::shared_ptr<HeldProbe>& self) {
        return [self](const std::string& name) { return self->info(name); };
    }
    json info(const std::string& name) {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return json{{"name", name}};
    }
    void waitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ > 0; });
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits (a bound that only catches a hang) until the service and its probe thread have let go
    // of `self`, so that no thread of the test outlives it.
    static bool awaitReleased(const std::shared_ptr<HeldProbe>& self) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (self.use_count() > 1 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return self.use_count() == 1;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

// Guards the reading loop that probed every tool itself: a cancel sent while a slow tool was
// being probed waited for the whole probe. The cancel is handled while the probe still runs, and
// the tools reply follows once it ends.
TEST(ServeLoop, CancelIsReadWhileToolsAreProbed) {
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script = [](const std::string&) {
        return ScriptedEngine::Script{{AnswerEvent::token("a")}, std::nullopt, true};
    };
    auto probe = std::make_shared<HeldProbe>();
    auto serve = std::make_unique<ServeHarness>(engine, probe->function(probe));
    serve->send(R"({"op":"start","model":"m"})");
    serve->send(R"({"op":"ask","id":"t1","question":"q"})");
    serve->waitFor(isEvent("token", "t1"));
    serve->send(R"({"op":"tools"})");
    probe->waitEntered();
    serve->send(R"({"op":"cancel","id":"t1"})");
    EXPECT_EQ(serve->waitFor(isEvent("error", "t1")), cancelledLine("t1"));
    const auto isTools = [](const json& line) { return line["ev"] == "tools"; };
    const auto before = serve->all();
    EXPECT_EQ(std::count_if(before.begin(), before.end(), isTools), 0);
    probe->release();
    EXPECT_EQ(serve->waitFor(isTools)["tools"].size(), 8u);
    const auto lines = serve->all();
    EXPECT_LT(std::find(lines.begin(), lines.end(), cancelledLine("t1")),
              std::find_if(lines.begin(), lines.end(), isTools));
    serve.reset();
    EXPECT_TRUE(HeldProbe::awaitReleased(probe));
}

// A stop sent during the probe ends the service at once; the probe's late reply is never written
// after the loop has returned.
TEST(ServeLoop, StopIsReadWhileToolsAreProbed) {
    auto probe = std::make_shared<HeldProbe>();
    ServeHarness serve(std::make_shared<ScriptedEngine>(), probe->function(probe));
    serve.send(R"({"op":"tools"})");
    probe->waitEntered();
    serve.send(R"({"op":"stop"})");
    EXPECT_TRUE(serve.waitClosed());
    probe->release();
    serve.joinLoop();
    EXPECT_EQ(serve.result, 0);
    EXPECT_EQ(serve.all(), (std::vector<json>{{{"ev", "hello"}, {"version", 1}}}));
    EXPECT_TRUE(HeldProbe::awaitReleased(probe));
}

// Guards the probe per "tools" request: a flood of them was answered one full probe after
// another. Requests made while a probe runs all get its result, and the tools are probed once.
TEST(ServeLoop, ToolsRequestsShareOneProbe) {
    auto probe = std::make_shared<HeldProbe>();
    auto serve =
        std::make_unique<ServeHarness>(std::make_shared<ScriptedEngine>(), probe->function(probe));
    constexpr int requests = 50;
    serve->send(R"({"op":"tools"})");
    probe->waitEntered();
    for (int i = 1; i < requests; ++i) serve->send(R"({"op":"tools"})");
    // Lines are handled in order: once this one is answered, every request above has been read.
    serve->send(R"({"op":"mark"})");
    serve->waitFor([](const json& line) { return line.value("ev", "") == "error"; });
    probe->release();
    const auto lines = serve->lines(2 + requests);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const json& line) { return line.value("ev", "") == "tools"; }),
              requests);
    EXPECT_EQ(static_cast<std::size_t>(probe->calls()), VerifyTools::all().size());
    serve.reset();
    EXPECT_TRUE(HeldProbe::awaitReleased(probe));
}

// Guards the id copied into every event of an answer (an ask with a 1 MB id wrote 327 MB): a
// request whose id passes the bound is refused with the id's first bytes, whole characters only,
// and the engine is not asked; an id at the bound is served.
TEST(ServeLoop, LongIdsAreRefusedWithTheirFirstBytes) {
    auto engine = echoingEngine();
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    const std::string longest(Serve::maxIdBytes, 'i');
    const std::string cut = std::string(Serve::maxIdBytes - 1, 'j');
    const std::string refused =
        "요청의 id가 너무 길어요. id는 " + std::to_string(Serve::maxIdBytes) + "바이트까지예요.";
    struct Case {
        json request;
        json expected;
    };
    const Case cases[] = {
        {{{"op", "ask"}, {"id", longest + "i"}, {"question", "q"}},
         {{"ev", "error"}, {"id", longest}, {"message", refused}}},
        {{{"op", "ask"}, {"id", cut + "\u00e9"}, {"question", "q"}},
         {{"ev", "error"}, {"id", cut}, {"message", refused}}},
        {{{"op", "cancel"}, {"id", std::string(1 << 20, 'c')}},
         {{"ev", "error"}, {"id", std::string(Serve::maxIdBytes, 'c')}, {"message", refused}}},
        {{{"op", "nothing"}, {"id", std::string(1 << 20, 'n')}},
         {{"ev", "error"}, {"id", std::string(Serve::maxIdBytes, 'n')}, {"message", refused}}},
    };
    for (const auto& c : cases) {
        serve.send(c.request.dump());
        EXPECT_EQ(serve.waitFor([&](const json& line) { return line == c.expected; }), c.expected);
    }
    serve.send(json{{"op", "ask"}, {"id", longest}, {"question", "q"}}.dump());
    EXPECT_EQ(serve.waitFor(isEvent("token", longest)).value("id", ""), longest);
    EXPECT_EQ(engine->asked, 1);
}

// Guards the thread per ask without a limit (a thousand asks made a thousand threads): past the
// limit an ask is refused with its id, and the engine is not asked.
TEST(ServeLoop, AsksPastTheLimitAreRefused) {
    auto engine = echoingEngine();
    ServeHarness serve(engine);
    serve.send(R"({"op":"start","model":"m"})");
    for (std::size_t i = 0; i < Serve::maxRunningAsks; ++i) {
        const auto id = "a" + std::to_string(i);
        serve.send(json{{"op", "ask"}, {"id", id}, {"question", id}}.dump());
        serve.waitFor(isEvent("token", id));
    }
    serve.send(R"({"op":"ask","id":"over","question":"q"})");
    EXPECT_EQ(
        serve.waitFor(isEvent("error", "over")),
        (json{{"ev", "error"},
              {"id", "over"},
              {"message", "동시에 답할 수 있는 질문은 " + std::to_string(Serve::maxRunningAsks) +
                              "개까지예요. 앞의 답이 끝난 뒤 다시 물어봐 주세요."}}));
    EXPECT_EQ(engine->asked, static_cast<int>(Serve::maxRunningAsks));
}

TEST(ServeLoop, ADroppedLineIsToldWithItsId) {
    const std::string message =
        "요청이 너무 많이 밀려 있어서 이 요청을 받지 못했어요. 앞의 요청이 끝난 뒤 다시 보내 "
        "주세요.";
    struct Case {
        std::string line;
        json expected;
    };
    const Case cases[] = {
        {R"({"op":"ask","id":"q1","question":"x"})",
         {{"ev", "error"}, {"id", "q1"}, {"message", message}}},
        {R"({"op":"tools"})", {{"ev", "error"}, {"message", message}}},
        {"not json", {{"ev", "error"}, {"message", message}}},
        {R"({"op":"ask","id":7})", {{"ev", "error"}, {"message", message}}},
        // A long line: its id is read from its start, and not past the probe's bound.
        {R"({"op":"ask","id":"q2","question":")" + std::string(Serve::maxIdProbeBytes, 'x') +
             R"("})",
         {{"ev", "error"}, {"id", "q2"}, {"message", message}}},
        {R"({"op":"ask","question":")" + std::string(Serve::maxIdProbeBytes, 'x') +
             R"(","id":"q3"})",
         {{"ev", "error"}, {"message", message}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Serve::droppedLine(c.line), c.expected) << c.line;
    EXPECT_EQ(Serve::droppedLines(41),
              (json{{"ev", "error"},
                    {"message",
                     "요청이 너무 많이 밀려 있어서 요청 41개를 더 받지 못했어요. 앞의 요청이 끝난 "
                     "뒤 다시 보내 주세요."}}));
}

}  // namespace
}  // namespace kovari
