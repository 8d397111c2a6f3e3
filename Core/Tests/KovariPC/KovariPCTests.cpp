#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "../KovariEngine/FakeLlamaFixture.hpp"
#include "CoreRun.hpp"
#include "KovariEngine/EngineStart.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariPC/CommandLine.hpp"
#include "KovariPC/PCEvalCommand.hpp"
#include "Support/KnowledgeFixture.hpp"
#include "Support/Processes.hpp"
#include "System/Version.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::CoreProcess;
using testing::FakeLlama;
using testing::runCore;

bool processGone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The stand-in llama-server found through LLAMA_SERVER, as the desktop shell passes it.
class KovariPC : public ::testing::Test {
protected:
    void SetUp() override { setenv("LLAMA_SERVER", FakeLlama::executable().c_str(), 1); }
    void TearDown() override { unsetenv("LLAMA_SERVER"); }

    std::vector<std::string> argvOfStart(std::size_t index) {
        return fake.starts().at(index)["argv"].get<std::vector<std::string>>();
    }
    // Every server started, also those that met a taken port and ended at once.
    void expectAllServersGone() {
        for (const auto& start : fake.allStarts()) {
            ASSERT_TRUE(start.contains("pid") && start["pid"].is_number_integer()) << start;
            EXPECT_TRUE(processGone(start["pid"].get<int>())) << start;
        }
    }

    FakeLlama fake;
};

bool contains(const std::vector<std::string>& list, const std::vector<std::string>& run) {
    return std::search(list.begin(), list.end(), run.begin(), run.end()) != list.end();
}

// Guards a help text past 80 columns, one that names an option without describing it, and one that
// speaks of another system's app.
TEST_F(KovariPC, UsageFitsATerminalAndDescribesEveryOption) {
    const auto usage = CommandLine::usage();
    EXPECT_TRUE(usage.starts_with(
        "kovari-pc ask  --model <gguf> [--bge <gguf>] [--knowledge <folder>] [--ngl N]\n"));
    EXPECT_NE(usage.find("\nkovari-pc eval --model <gguf> "), std::string::npos);
    EXPECT_NE(usage.find("\nkovari-pc serve    JSON lines on standard input and output, for "
                         "kovari-desktop\n"
                         "kovari-pc help | --help | -h | --version\n"),
              std::string::npos);
    EXPECT_EQ(usage.find("Windows"), std::string::npos);
    std::size_t start = 0;
    while (start <= usage.size()) {
        const auto end = std::min(usage.find('\n', start), usage.size());
        EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
        start = end + 1;
    }
    // Every option of ask and eval has a line of its own in the option part.
    const auto options = usage.substr(usage.find("\nask and eval:\n"));
    std::set<std::string> names = engineOptionNames();
    names.insert(PCEval::optionNames().begin(), PCEval::optionNames().end());
    for (const auto& name : names) {
        EXPECT_TRUE(std::regex_search(options, std::regex("\n  (--[a-z-]+, )*--" + name + "\\b")))
            << name;
    }
}

// What each command line gives: exit code, standard output and standard error. Guards an unknown
// command answered with the usage on standard output, a missing question answered with the whole
// usage, an option of another command called unknown, and the time line on standard output.
TEST_F(KovariPC, UsageOptionErrorsAndExitCodes) {
    const auto usage = CommandLine::usage();
    const std::string version = "kovari-pc " + std::string(sys::kVersion) + "\n";
    const std::string unknownCommand =
        " (명령은 ask, eval, serve예요. kovari-pc --help로 쓰는 법을 "
        "볼 수 있어요.)\n";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{}, 0, usage + "\n", ""},
        {{"--ctx", "5"}, 0, usage + "\n", ""},
        // Guards "help" exiting 2 as an unknown command.
        {{"help"}, 0, usage + "\n", ""},
        {{"ASK"}, 2, "", "kovari-pc: 알 수 없는 명령이에요: ASK" + unknownCommand},
        {{"frobnicate"}, 2, "", "kovari-pc: 알 수 없는 명령이에요: frobnicate" + unknownCommand},
        // Guards "--help needs a value": help is asked for anywhere on the line and exits 0.
        {{"--help"}, 0, usage + "\n", ""},
        {{"-h"}, 0, usage + "\n", ""},
        {{"ask", "--help"}, 0, usage + "\n", ""},
        {{"serve", "-h"}, 0, usage + "\n", ""},
        {{"frobnicate", "--help"}, 0, usage + "\n", ""},
        {{"eval", "--model", fake.model, "--help"}, 0, usage + "\n", ""},
        {{"ask", "--model", fake.model},
         1,
         "",
         "kovari-pc: 질문이 없어요. ask 뒤에 질문을 따옴표로 묶어 적어 주세요(예: kovari-pc ask "
         "--model <gguf> \"질문\").\n"},
        {{"ask", "q"}, 1, "", "kovari-pc: --model is required\n"},
        {{"ask", "--model", fake.model, "q", "--ctx"}, 1, "", "kovari-pc: --ctx needs a value\n"},
        {{"eval", "--model", fake.model}, 1, "", "kovari-pc: --tasks is required\n"},
        // Guards "--version needs a value" (exit 1): the version, exit 0, anywhere on the line.
        {{"--version"}, 0, version, ""},
        {{"ask", "--model", fake.model, "--version"}, 0, version, ""},
        // Guards an unknown option read as "needs a value" or as taking the next word.
        {{"--frobnicate"}, 1, "", "kovari-pc: 알 수 없는 옵션이에요: --frobnicate\n"},
        {{"ask", "--frobnicate", "q"}, 1, "", "kovari-pc: 알 수 없는 옵션이에요: --frobnicate\n"},
        {{"--tasks", "t.json", "ask", "q"},
         1,
         "",
         "kovari-pc: ask 명령은 --tasks 옵션을 받지 않아요\n"},
        {{"serve", "--ngl", "5"}, 1, "", "kovari-pc: serve 명령은 --ngl 옵션을 받지 않아요\n"},
    };
    for (const auto& c : cases) {
        const auto result = runCore(c.arguments);
        EXPECT_EQ(result.code, c.code) << c.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(fake.starts().empty());
}

// Guards the order of the start's checks (with neither the model nor llama-server, only
// llama-server was named) and a folder given as the model called a damaged or non-GGUF file.
TEST_F(KovariPC, AskNamesWhatIsMissingModelFirst) {
    const auto absent = (fake.folder.path() / "absent.gguf").string();
    const auto folder = fake.folder.path().string();
    const std::string noServer = "/nonexistent/llama-server";
    const auto pipe = (fake.folder.path() / "model-pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        std::string model;
        std::string server;
        std::string error;
    };
    const Case cases[] = {
        {absent, noServer, "모델 파일을 찾지 못했어요: " + absent},
        {absent, FakeLlama::executable(), "모델 파일을 찾지 못했어요: " + absent},
        {folder, noServer,
         "모델로 지정한 경로가 파일이 아니라 폴더예요: " + folder +
             ". GGUF 모델 파일을 지정해 주세요."},
        {folder, FakeLlama::executable(),
         "모델로 지정한 경로가 파일이 아니라 폴더예요: " + folder +
             ". GGUF 모델 파일을 지정해 주세요."},
        // A pipe would hold llama-server's read of the model until its start timed out.
        {pipe, FakeLlama::executable(),
         "모델로 지정한 경로가 보통 파일이 아니에요: " + pipe +
             ". GGUF 모델 파일을 지정해 주세요."},
        {fake.model, noServer,
         "llama.cpp(llama-server)를 찾지 못했어요. 환경 변수 LLAMA_SERVER에 그 경로를 적거나 "
         "PATH에 있는 폴더에 두어 주세요."},
    };
    for (const auto& c : cases) {
        setenv("LLAMA_SERVER", c.server.c_str(), 1);
        const auto result = runCore({"ask", "--model", c.model, "q"});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        // A model that is not there is named before any line says that a server starts.
        const std::string starting =
            c.model == fake.model ? "llama-server를 시작해요: " + c.model + "\n" : "";
        EXPECT_EQ(result.err, starting + "kovari-pc: " + c.error + "\n");
    }
    EXPECT_TRUE(fake.starts().empty());
}

TEST_F(KovariPC, AskStreamsTheAnswer) {
    const auto result =
        runCore({"ask", "--model", fake.model, "--ngl", "twelve", "테라폼 질문", "ignored"});
    EXPECT_EQ(result.code, 0) << result.err;
    // Standard output holds the answer alone; the stages and the time go to standard error.
    EXPECT_EQ(result.out, "안녕하세요. 테스트 답이에요.\n");
    EXPECT_TRUE(std::regex_match(
        result.err, std::regex("llama-server를 시작해요: " + fake.model +
                               "\n· 모델을 준비하고 있어요\n· 지식베이스 없이 답을 쓰고 "
                               "있어요\n· [0-9]+\\.[0-9]초 걸렸어요\n")))
        << result.err;
    ASSERT_EQ(fake.starts().size(), 1u);
    EXPECT_TRUE(contains(argvOfStart(0), {"-ngl", "999"}));
    EXPECT_EQ(fake.bodies("/v1/chat/completions").at(0)["messages"].back()["content"],
              "테라폼 질문");
    expectAllServersGone();
}

TEST_F(KovariPC, EngineStartOptionsReachTheServers) {
    const auto bge = (fake.folder.path() / "bge.gguf").string();
    testing::writeFile(bge, testing::emptyGguf());
    struct Case {
        std::vector<std::string> options;
        std::vector<std::vector<std::string>> textHas;
        std::vector<std::string> textLacks;
    };
    const Case cases[] = {
        {{"--ngl", "auto"}, {{"-c", "20480"}}, {"-ngl"}},
        {{"--ngl", "0"}, {{"-ngl", "0"}}, {}},
        {{"--ngl", "+7", "--ctx", "4096", "--bge", bge},
         {{"-ngl", "7"}, {"-c", "4096"}},
         {"--embedding"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"ask", "--model", fake.model, "q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const auto before = fake.starts("text").size();
        EXPECT_EQ(runCore(arguments).code, 0);
        // The servers start at once: the text server's start is found by its role.
        const auto argv = fake.starts("text").at(before)["argv"].get<std::vector<std::string>>();
        for (const auto& run : c.textHas) {
            EXPECT_TRUE(contains(argv, run)) << run[0];
        }
        for (const auto& word : c.textLacks) {
            EXPECT_FALSE(contains(argv, {word})) << word;
        }
    }
    // The embedding server keeps its own context size.
    const auto embedding = fake.starts("embedding").at(0)["argv"].get<std::vector<std::string>>();
    EXPECT_TRUE(contains(embedding, {"-c", "20480"}));
    EXPECT_TRUE(
        contains(embedding, {"--embedding", "--pooling", "cls", "-b", "8192", "-ub", "8192"}));
    expectAllServersGone();
}

TEST_F(KovariPC, FailedStartsStopEveryServer) {
    const auto systemFile =
        runCore({"ask", "--model", fake.model, "--system-file", "/dev/null", "q"});
    EXPECT_EQ(systemFile.code, 1);
    EXPECT_TRUE(systemFile.err.ends_with("kovari-pc: --system-file needs --prompt-version\n"));
    EXPECT_EQ(fake.starts().size(), 1u);

    // A system prompt that is not UTF-8 is refused at start, not by every answer later.
    const auto latin1 = (fake.folder.path() / "latin1-prompt.txt").string();
    std::ofstream(latin1, std::ios::binary) << "Caf\xe9 prompt";
    const auto notText = runCore(
        {"ask", "--model", fake.model, "--system-file", latin1, "--prompt-version", "x", "q"});
    EXPECT_EQ(notText.code, 1);
    EXPECT_TRUE(notText.err.ends_with("kovari-pc: " + latin1 + ": not UTF-8 text\n"))
        << notText.err;

    // Only a regular file is read, and at once: a FIFO used to hold the start until a writer came.
    const auto fifo = fake.folder.path() / "prompt-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& entry : {fifo.string(), fake.folder.path().string()}) {
        const auto refused = runCore(
            {"ask", "--model", fake.model, "--system-file", entry, "--prompt-version", "x", "q"});
        EXPECT_EQ(refused.code, 1) << entry;
        EXPECT_TRUE(refused.err.ends_with(
            "kovari-pc: " + entry +
            ": 시스템 프롬프트는 보통 파일이어야 해요(폴더, 파이프, 장치는 읽지 않아요)\n"))
            << refused.err;
    }

    const auto missingBge = (fake.folder.path() / "absent-bge.gguf").string();
    const auto embedding = runCore({"ask", "--model", fake.model, "--bge", missingBge, "q"});
    EXPECT_EQ(embedding.code, 1);
    EXPECT_TRUE(
        embedding.err.ends_with("kovari-pc: 모델 파일을 찾지 못했어요: " + missingBge + "\n"))
        << embedding.err;
    expectAllServersGone();
}

// The service as the desktop drives it: one line per request, one JSON object per line back.
class ServeProcess : public KovariPC {
protected:
    static std::vector<json> lines(const std::string& text) {
        std::vector<json> out;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            out.push_back(json::parse(text.substr(start, end - start)));
            start = end + 1;
        }
        return out;
    }
    // The sample knowledge base with vectors `width` long.
    static testing::KnowledgeFolder knowledgeWithVectors(int width) {
        auto fixture = testing::KnowledgeFixture::sample();
        fixture.vectors = testing::FixtureVectors::of(width);
        return fixture.build();
    }
    // An embedding model file for the stand-in.
    std::string embeddingModel() const {
        const auto bge = (fake.folder.path() / "bge.gguf").string();
        testing::writeFile(bge, testing::emptyGguf());
        return bge;
    }
    static auto hasLine(const std::string& fragment) {
        return
            [fragment](const std::string& out) { return out.find(fragment) != std::string::npos; };
    }
    // Whether the answer `id` has ended, done or with an error.
    static auto answerEnded(const std::string& id) {
        return [id](const std::string& out) {
            const auto all = lines(out);
            return std::any_of(all.begin(), all.end(), [&id](const json& line) {
                return line.value("id", "") == id &&
                       (line.value("ev", "") == "done" || line.value("ev", "") == "error");
            });
        };
    }
    // The start's reply: ready, or the error that takes its place (so a failed start is not waited
    // on until the hang bound).
    static bool startAnswered(const std::string& out) {
        return out.find("\"ready\"") != std::string::npos ||
               out.find("\"ev\":\"error\"") != std::string::npos;
    }
    // Starts the engine with dense search on and lets the answer "t1" use it.
    void startAndAskWithDenseSearch(CoreProcess& core, const testing::KnowledgeFolder& kb,
                                    const std::string& bge) const {
        core.write(
            json{{"op", "start"}, {"model", fake.model}, {"bge", bge}, {"knowledge", kb.str()}}
                .dump() +
            "\n");
        const auto ready = lines(core.readUntil(startAnswered));
        ASSERT_FALSE(ready.empty());
        ASSERT_TRUE(ready.back().contains("info")) << ready.back();
        ASSERT_EQ(ready.back()["info"].value("denseSearch", ""), "on") << ready.back();
        core.write(R"({"op":"ask","id":"t1","question":"terraform aws_s3_bucket 버킷"})"
                   "\n");
        core.readUntil(answerEnded("t1"));
    }
};

TEST_F(ServeProcess, StartReportsTheModelsAndStopEndsEverything) {
    const auto bge = (fake.folder.path() / "bge" / "bge-m3.gguf").string();
    std::filesystem::create_directories(fake.folder.path() / "bge");
    testing::writeFile(bge, testing::emptyGguf());
    testing::writeFile(fake.folder.path() / "SOURCE.json",
                       R"({"repo":"org/model","revision":"abc123"})");
    testing::writeFile(fake.folder.path() / "bge" / "SOURCE.json",
                       R"({"repo":"org/bge","revision":7})");
    const auto kb = fake.folder.path() / "kb";
    std::filesystem::create_directories(kb);

    for (const bool explicitStop : {true, false}) {
        CoreProcess core({"serve"});
        core.write("\n   \n" +
                   json{{"op", "start"},
                        {"model", fake.model},
                        {"bge", bge},
                        {"knowledge", kb.string()},
                        {"ngl", "auto"}}
                       .dump() +
                   "\n");
        const auto out = core.readUntil(hasLine("\"ready\""));
        const auto got = lines(out);
        ASSERT_EQ(got.size(), 2u) << out;
        EXPECT_EQ(got[0], json::parse(R"({"ev":"hello","version":1})"));
        ASSERT_TRUE(got[1].contains("info")) << out;
        EXPECT_EQ(got[1]["info"],
                  json::parse(R"({"embedder":"bge-m3.gguf","modelFile":"model.gguf",)"
                              R"("modelRevision":"org/model@abc123","ngl":"auto"})"));
        core.write(R"({"op":"ask","id":"t1","question":"q"})"
                   "\n");
        core.readUntil(hasLine("\"done\""));
        if (explicitStop) {
            core.write(R"({"op":"stop"})"
                       "\n");
        } else {
            core.closeInput();
        }
        EXPECT_EQ(core.wait(), 0);
    }
    EXPECT_EQ(fake.starts().size(), 4u);
    expectAllServersGone();
}

// Guards the start that could not be stopped: serve read no line while a start waited for its
// llama-server (up to 15 minutes), so a stop, or the end of input, waited as long. Either now ends
// the waiting start, its server with it (one that ignores SIGTERM too), the ask sent behind the
// start ends cancelled, and the Core exits.
TEST_F(ServeProcess, StopEndsAStartThatWaitsForItsServer) {
    struct Case {
        bool explicitStop;
        bool ignoreTerm;
    };
    const Case cases[] = {{true, false}, {false, false}, {true, true}};
    std::size_t started = 0;
    for (const auto& c : cases) {
        fake.setScript(
            {{"startup", json::array({{{"neverHealthy", true}, {"ignoreTerm", c.ignoreTerm}}})}});
        CoreProcess core({"serve"});
        core.write(json{{"op", "start"}, {"model", fake.model}}.dump() +
                   "\n"
                   R"({"op":"ask","id":"t1","question":"q"})"
                   "\n");
        ++started;
        core.readUntil([&](const std::string&) { return fake.allStarts().size() >= started; });
        ASSERT_EQ(fake.allStarts().size(), started);
        if (c.explicitStop) {
            core.write(R"({"op":"stop"})"
                       "\n");
        } else {
            core.closeInput();
        }
        // Far below the start's own limit of 900 s, and far above what a loaded machine needs.
        EXPECT_EQ(core.wait(std::chrono::seconds(120)), 0);
        EXPECT_EQ(
            lines(core.out()),
            (std::vector<json>{
                json::parse(R"({"ev":"hello","version":1})"),
                {{"ev", "error"}, {"id", "t1"}, {"message", "멈췄어요."}, {"cancelled", true}}}))
            << core.out();
        expectAllServersGone();
    }
}

// Guards a named pipe beside the model in place of SOURCE.json: its open waited for a writer, so
// "start" never answered. Only a regular file is read, without blocking.
TEST_F(ServeProcess, StartReadsNoNamedPipeAsTheModelsSource) {
    const auto source = fake.folder.path() / "SOURCE.json";
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    CoreProcess core({"serve"});
    core.write(json{{"op", "start"}, {"model", fake.model}}.dump() + "\n");
    const auto out = core.readUntil(hasLine("\"ready\""));
    const auto got = lines(out);
    ASSERT_EQ(got.size(), 2u) << out;
    ASSERT_TRUE(got[1].contains("info")) << out;
    EXPECT_FALSE(got[1]["info"].contains("modelRevision")) << out;
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
}

TEST_F(ServeProcess, StartWhileStreamingCancelsTheAnswer) {
    fake.setScript({{"chat", json::array({{{"pieces", {"a", "b"}}, {"hangAfter", 1}}})}});
    CoreProcess core({"serve"});
    const auto start = json{{"op", "start"}, {"model", fake.model}}.dump() + "\n";
    core.write(start);
    core.readUntil(hasLine("\"ready\""));
    core.write(R"({"op":"ask","id":"t1","question":"q"})"
               "\n");
    core.readUntil(hasLine("\"token\""));
    core.write(R"({"op":"tools"})"
               "\n" +
               start);
    // The tools are probed beside the loop, so their reply may come before or after the start's.
    const auto out = core.readUntil([](const std::string& text) {
        return text.find("\"cancelled\":true") != std::string::npos &&
               text.find("\"ready\"") != text.rfind("\"ready\"") &&
               text.find("\"ev\":\"tools\"") != std::string::npos;
    });
    const auto got = lines(out);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const json& line) { return line.value("ev", "") == "ready"; }),
              2);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const json& line) { return line.value("ev", "") == "tools"; }),
              1);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const json& line) {
                                return line.value("cancelled", false) &&
                                       line.value("id", "") == "t1";
                            }),
              1);
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
    expectAllServersGone();
}

// Guards the loop after a crashed llama-server: every later answer failed with "stopped" until the
// user restarted the engine by hand. The failure now says the engine is down, and the next answer
// starts the server again once (or says again that it is down when it cannot).
TEST_F(ServeProcess, AKilledServerIsStartedAgainBeforeTheNextAnswer) {
    struct Case {
        const char* name;
        json restart;  // the stand-in's behaviour on its second start
    };
    const Case cases[] = {
        {"restarts", json::object()},
        {"cannot restart", {{"exit", "bind failed"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto startup = json::array({json::object(), c.restart});
        fake.setScript({{"startup", startup},
                        {"chat", json::array({{{"pieces", {"a", "b"}}, {"hangAfter", 1}}})}});
        std::filesystem::remove(fake.recordPath);
        CoreProcess core({"serve"});
        core.write(json{{"op", "start"}, {"model", fake.model}}.dump() + "\n");
        ASSERT_NE(core.readUntil(startAnswered).find("\"ready\""), std::string::npos) << core.out();
        core.write(R"({"op":"ask","id":"t1","question":"q"})"
                   "\n");
        core.readUntil(hasLine("\"token\""));
        ASSERT_EQ(fake.starts().size(), 1u);
        const int killed = fake.starts()[0].value("pid", 0);
        ASSERT_GT(killed, 0);
        ::kill(killed, SIGKILL);
        const auto failed = lines(core.readUntil(hasLine("\"ev\":\"error\"")));
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.back(),
                  json({{"ev", "error"},
                        {"id", "t1"},
                        {"message", "llama-server가 멈췄어요. 엔진을 다시 시작해 주세요."},
                        {"engine", "stopped"}}));

        fake.setScript(
            {{"startup", startup}, {"chat", json::array({{{"pieces", {"다시 답해요"}}}})}});
        core.write(R"({"op":"ask","id":"t2","question":"q"})"
                   "\n");
        const auto out = lines(core.readUntil(answerEnded("t2")));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(fake.starts().size(), 2u);
        const auto restarting = std::find_if(out.begin(), out.end(), [](const json& line) {
            return line.value("ev", "") == "stage" && line.value("id", "") == "t2" &&
                   line.value("text", "") == "llama-server가 멈춰서 다시 시작하고 있어요";
        });
        EXPECT_NE(restarting, out.end());
        if (c.restart.empty()) {
            EXPECT_EQ(out.back().value("ev", ""), "done") << out.back();
        } else {
            EXPECT_EQ(out.back().value("engine", ""), "stopped") << out.back();
            // Guards a failed restart told like a crash: the page says the start failed.
            EXPECT_EQ(out.back().value("restart", ""), "failed") << out.back();
            EXPECT_TRUE(out.back().value("message", "").ends_with("\nbind failed")) << out.back();
        }
        core.closeInput();
        EXPECT_EQ(core.wait(), 0);
        expectAllServersGone();
    }
}

// Guards the embedding server that stayed down after a crash: every later answer lost its dense
// search unseen. The next answer starts it again once; when it cannot come back, the answer goes on
// with full-text search only and says so.
TEST_F(ServeProcess, AKilledEmbeddingServerIsStartedAgainBeforeTheNextAnswer) {
    const auto kb = knowledgeWithVectors(8);
    const auto bge = embeddingModel();
    struct Case {
        const char* name;
        json restart;            // the stand-in's behaviour on the embedding server's second start
        const char* stageAfter;  // the load stage after the restart's, if any
        bool denseSearch;        // whether the second answer asked the embedder
    };
    const Case cases[] = {
        {"restarts", json::object(), nullptr, true},
        {"cannot restart",
         {{"exit", "bind failed"}},
         "임베딩 llama-server를 다시 시작하지 못해서 의미 검색 없이 답해요",
         false},
    };
    const auto embeddingStarts = [&] { return fake.starts("embedding"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fake.recordPath);
        // Chosen by role: a start again on a new port after a taken one shifts nothing.
        fake.setScript({{"startup", {{"embedding", json::array({json::object(), c.restart})}}}});
        CoreProcess core({"serve"});
        ASSERT_NO_FATAL_FAILURE(startAndAskWithDenseSearch(core, kb, bge));
        const auto asked = fake.bodies("/v1/embeddings").size();
        ASSERT_EQ(embeddingStarts().size(), 1u);
        const int killed = embeddingStarts()[0].value("pid", 0);
        ASSERT_GT(killed, 0);
        ::kill(killed, SIGKILL);
        ASSERT_TRUE(testing::awaitGone({killed}));

        core.write(R"({"op":"ask","id":"t2","question":"terraform aws_s3_bucket 버킷"})"
                   "\n");
        const auto out = lines(core.readUntil(answerEnded("t2")));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().value("ev", ""), "done") << out.back();
        EXPECT_EQ(embeddingStarts().size(), 2u);
        std::vector<std::string> stages;
        for (const auto& line : out) {
            if (line.value("ev", "") == "stage" && line.value("id", "") == "t2" &&
                line.value("stage", "") == "load") {
                stages.push_back(line.value("text", ""));
            }
        }
        std::vector<std::string> expected{"모델을 준비하고 있어요",
                                          "llama-server가 멈춰서 다시 시작하고 있어요"};
        if (c.stageAfter) {
            expected.push_back(c.stageAfter);
        }
        EXPECT_EQ(stages, expected);
        EXPECT_EQ(fake.bodies("/v1/embeddings").size() > asked, c.denseSearch);
        core.closeInput();
        EXPECT_EQ(core.wait(), 0);
        expectAllServersGone();
    }
}

// Guards the Core killed by SIGBUS when the knowledge base's vector file was emptied under it (a
// copy over the file begins so), and dense search that stayed off until a restart once the file
// had changed: each question takes the file in place when it is a matrix of the base, says so
// when it is not, and one copied over it during a question leaves that question without dense
// search.
TEST_F(ServeProcess, AVectorFileReplacedUnderTheEngineIsUsedWhenItFits) {
    const auto kb = knowledgeWithVectors(8);
    const auto bge = embeddingModel();
    const auto path = kb.path() / "infra_vectors.f16.npy";
    const auto rows = static_cast<std::int64_t>(testing::KnowledgeFixture::sample().chunks.size());
    const auto matrix = [&](const std::filesystem::path& to, std::int64_t dim, float value) {
        testing::writeNpy(to, rows, dim, std::vector<float>(rows * dim, value));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        bool said;      // the answer said that dense search is off
        bool embedded;  // the answer asked the embedder
    };
    const Case cases[] = {
        {"other rows copied over it", [&] { matrix(path, 8, 0.5f); }, false, true},
        {"a matrix of another width", [&] { matrix(path, 4, 0.5f); }, true, false},
        {"a matrix of the base again", [&] { matrix(path, 8, 0.25f); }, false, true},
        {"copied over it while the question is embedded",
         [&] {
             matrix(kb.path() / "next.npy", 8, 0.75f);
             fake.setScript(
                 {{"copyOnEmbedding",
                   {{"from", (kb.path() / "next.npy").string()}, {"to", path.string()}}}});
         },
         true, true},
        {"the question after that", [] {}, false, true},
        {"emptied", [&] { std::filesystem::resize_file(path, 0); }, true, false},
    };
    CoreProcess core({"serve"});
    ASSERT_NO_FATAL_FAILURE(startAndAskWithDenseSearch(core, kb, bge));
    int asked = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto embeddings = fake.bodies("/v1/embeddings").size();
        const auto id = "t" + std::to_string(++asked);
        core.write(
            json{{"op", "ask"}, {"id", id}, {"question", "terraform aws_s3_bucket 버킷"}}.dump() +
            "\n");
        const auto out = lines(core.readUntil(answerEnded(id)));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back().value("ev", ""), "done") << out.back();
        const auto said = std::count_if(out.begin(), out.end(), [&](const json& line) {
            return line.value("ev", "") == "stage" && line.value("id", "") == id &&
                   line.value("stage", "") == "load" &&
                   line.value("text", "") ==
                       "지식베이스의 벡터 파일이 바뀌어서 의미 검색 없이 답해요";
        });
        EXPECT_EQ(said, c.said ? 1 : 0);
        EXPECT_EQ(fake.bodies("/v1/embeddings").size() > embeddings, c.embedded);
    }
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
    expectAllServersGone();
}

// Guards what the user saw of a server that sends no answer: a 200 with nothing (or a compressed
// body) ended the ask with "done" and an empty answer, and events without text kept it open for
// the transfer's hour. Each ask now ends with its error, and the next is answered as usual.
TEST_F(ServeProcess, AReplyWithoutAnAnswerEndsTheAskWithItsError) {
    struct Case {
        json reply;
        std::string message;
    };
    const Case cases[] = {
        {{{"bodyHex", ""}}, "llama-server의 답을 읽지 못했어요: 빈 답이에요"},
        {{{"bodyHex", "1f8b080000000000020303000000000000000000"}, {"contentEncoding", "gzip"}},
         "llama-server의 답을 읽지 못했어요: 압축된 데이터(20바이트)"},
        {{{"filler",
           {{"line", R"(data: {"choices":[{"delta":{"content":""},"index":0}]})"}, {"count", -1}}}},
         "llama-server가 답 하나에 너무 많은 줄을 보내서 읽기를 그만뒀어요(한도 16384줄)."},
    };
    json chat = json::array();
    for (const auto& c : cases) chat.push_back(c.reply);
    chat.push_back({{"pieces", {"다시 답해요"}}});
    fake.setScript({{"chat", chat}});
    CoreProcess core({"serve"});
    core.write(json{{"op", "start"}, {"model", fake.model}}.dump() + "\n");
    ASSERT_NE(core.readUntil(startAnswered).find("\"ready\""), std::string::npos) << core.out();
    for (std::size_t i = 0; i <= std::size(cases); ++i) {
        const auto id = "t" + std::to_string(i);
        core.write(json{{"op", "ask"}, {"id", id}, {"question", "q"}}.dump() + "\n");
        const auto out = lines(core.readUntil(answerEnded(id)));
        ASSERT_FALSE(out.empty());
        if (i < std::size(cases)) {
            EXPECT_EQ(out.back(),
                      json({{"ev", "error"}, {"id", id}, {"message", cases[i].message}}));
        } else {
            EXPECT_EQ(out.back().value("ev", ""), "done") << out.back();
        }
    }
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
}

TEST_F(ServeProcess, ToolsListsEveryToolInOrder) {
    const auto bin = fake.folder.path() / "bin";
    std::filesystem::create_directories(bin);
    testing::writeFile(bin / "kubeconform", "#!/bin/sh\necho v0.6.7\n");
    std::filesystem::permissions(bin / "kubeconform", std::filesystem::perms::owner_all);
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", bin.c_str(), 1);
    CoreProcess core({"serve"});
    setenv("PATH", savedPath.c_str(), 1);
    core.write(R"({"op":"tools"})"
               "\n");
    const auto got = lines(core.readUntil(hasLine("\"tools\"")));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[1].contains("tools")) << got[1];
    const auto tools = got[1]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) {
        names.push_back(tool.value("name", ""));
        EXPECT_EQ(tool.contains("path"), tool.value("name", "") == "kubeconform") << tool;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"terraform", "kubeconform", "helm", "aws",
                                               "actionlint", "hadolint", "docker", "gh"}));
    ASSERT_GE(tools.size(), 2u);
    EXPECT_EQ(tools[1].value("path", ""), (bin / "kubeconform").string());
    EXPECT_EQ(tools[1].value("title", ""), "kubeconform · 쿠버네티스 매니페스트");
}

TEST_F(KovariPC, EvalRefusesWhileALockExistsAndCountsWhatIsLeft) {
    const auto tasks = (fake.folder.path() / "tasks.json").string();
    testing::writeFile(
        tasks,
        R"({"set":"s","count":1,"sha256":"h","tasks":[{"id":"1","domain":"k8s","split":"dev","prompt":"p"}]})");
    const auto lock = (fake.folder.path() / "job.lock").string();
    testing::writeFile(lock, "");
    const std::vector<std::string> base{"eval",
                                        "--model",
                                        fake.model,
                                        "--tasks",
                                        tasks,
                                        "--out",
                                        (fake.folder.path() / "out").string(),
                                        "--run",
                                        "r"};
    auto refused = base;
    refused.insert(refused.end(), {"--wait-while", lock});
    const auto result = runCore(refused);
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.out, "not allowed to run now (window -, wait-while [\"" + lock + "\"])\n");
    EXPECT_TRUE(fake.starts().empty());

    auto limited = base;
    limited.insert(limited.end(), {"--limit", "0"});
    const auto none = runCore(limited);
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(none.out, "answered 0 in the files; 0 of 0 in this selection left\n");

    const auto all = runCore(base);
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_TRUE(all.out.starts_with("[1/1] 1\n  0s ")) << all.out;
    EXPECT_TRUE(all.out.ends_with("answered 1 in the files; 0 of 1 in this selection left\n"));
    expectAllServersGone();
}

}  // namespace
}  // namespace kovari

namespace kovari {
namespace {

TEST_F(ServeProcess, ReadyCarriesTheKnowledgeBaseVersion) {
    const auto kb = testing::KnowledgeFixture::sample().build();
    CoreProcess core({"serve"});
    core.write(json{{"op", "start"}, {"model", fake.model}, {"knowledge", kb.str()}}.dump() + "\n");
    const auto got = lines(core.readUntil(hasLine("\"ready\"")));
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[1].contains("info")) << got[1];
    EXPECT_TRUE(got[1]["info"].contains("kbVersion")) << got[1];
    EXPECT_EQ(got[1]["info"].value("ngl", ""), "auto");
}

// Guards the embedder of another width that turned dense search off for every answer unseen: the
// start says so once.
TEST_F(ServeProcess, ReadyTellsWhetherTheEmbedderFitsTheKnowledgeBase) {
    const auto kb = knowledgeWithVectors(8);
    const auto bge = embeddingModel();
    struct Case {
        int embedderWidth;
        std::string denseSearch;
        std::string notice;
    };
    const Case cases[] = {
        {8, "on", ""},
        {4, "off",
         "임베딩 모델의 벡터 길이(4)가 지식베이스의 벡터 길이(8)와 달라서 의미 검색 없이 답해요."},
    };
    for (const auto& c : cases) {
        fake.setScript({{"dim", c.embedderWidth}});
        CoreProcess core({"serve"});
        core.write(
            json{{"op", "start"}, {"model", fake.model}, {"bge", bge}, {"knowledge", kb.str()}}
                .dump() +
            "\n");
        const auto got = lines(core.readUntil(hasLine("\"ready\"")));
        ASSERT_EQ(got.size(), 2u);
        ASSERT_TRUE(got[1].contains("info")) << got[1];
        EXPECT_EQ(got[1]["info"].value("denseSearch", ""), c.denseSearch) << got[1];
        EXPECT_EQ(got[1]["info"].value("notice", ""), c.notice);
    }
}

TEST_F(KovariPC, AskPrintsTheRepairAndTheVerdict) {
    if (!Platform::find("terraform", Platform::searchPath())) {
        GTEST_SKIP() << "terraform is not installed";
    }
    const std::string broken = "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \n}\n```\n";
    fake.setScript({{"chat", json::array({{{"pieces", {broken}}}})}});
    const auto result = runCore({"ask", "--model", fake.model, "terraform 버킷"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with(broken + "\n--- (repair)\n" + broken)) << result.out;
    EXPECT_TRUE(std::regex_search(
        result.out, std::regex("\n--- failed\\(tool: \"terraform validate\", .*\n\n$")))
        << result.out;
    EXPECT_NE(result.err.find("· terraform validate로 검증하고 있어요\n"), std::string::npos);
}

// A verification whose terraform never ends (it leaves a grandchild in a session of its own too)
// under a llama-server that ignores SIGTERM; the Core's temporary root is the fixture's.
class HangingVerification : public ServeProcess {
protected:
    void SetUp() override {
        ServeProcess::SetUp();
        const auto bin = fake.folder.path() / "bin";
        std::filesystem::create_directories(bin);
        const std::string record = "'" + pids.string() + "'";  // a temporary path: no quotes in it
        testing::writeFile(bin / "terraform",
                           "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "init)\n"
                           "  echo $$ >> " +
                               record +
                               "\n"
                               "  /usr/bin/setsid /usr/bin/sleep 300 &\n"
                               "  echo $! >> " +
                               record +
                               "\n"
                               "  /usr/bin/sleep 300 ;;\n"
                               "*) echo 'Terraform v1.5.7' ;;\n"
                               "esac\n");
        std::filesystem::permissions(bin / "terraform", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        savedPath = std::getenv("PATH");
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // The stand-in records its pids outside its check folder, which the tools' ruleset refuses.
        setenv("KOVARI_NO_LANDLOCK", "1", 1);
        const std::string hcl =
            "```hcl\nresource \"aws_s3_bucket\" \"b\" {\n  bucket = \"x\"\n}\n```\n";
        fake.setScript({{"startup", json::array({{{"ignoreTerm", true}}})},
                        {"chat", json::array({{{"pieces", {hcl}}}})}});
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("KOVARI_NO_LANDLOCK");
        ServeProcess::TearDown();
    }

    // The pids of the tool and its grandchild, once the tool runs.
    std::vector<pid_t> toolPids(const CoreProcess& core) const {
        return testing::awaitPids(pids, 2, core.pid());
    }
    // Starts the model in a serving Core and asks "t1"; the tool's pids once it runs.
    std::vector<pid_t> askUntilTheToolRuns(CoreProcess& core) const {
        core.write(json{{"op", "start"}, {"model", fake.model}}.dump() + "\n");
        core.readUntil(hasLine("\"ready\""));
        core.write(R"({"op":"ask","id":"t1","question":"terraform 버킷"})"
                   "\n");
        return toolPids(core);
    }
    std::vector<pid_t> serverPids() const {
        std::vector<pid_t> out;
        for (const auto& start : fake.starts()) out.push_back(start["pid"].get<pid_t>());
        return out;
    }
    std::size_t workFolders() const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(runtime / "kovari", error))
            count += entry.path().filename().string().starts_with("kovari-verify-");
        return count;
    }

    std::filesystem::path pids = fake.folder.path() / "pids";
    std::filesystem::path runtime = fake.folder.path() / "runtime";
    std::string savedPath;
};

// Guards tools and servers that outlived a Core killed with kill -9: nothing it started is left,
// and the next start removes the work folder it left behind.
TEST_F(HangingVerification, NothingOutlivesAKilledCore) {
    CoreProcess core({"ask", "--model", fake.model, "terraform 버킷"});
    core.closeInput();
    const auto tools = toolPids(core);
    ASSERT_EQ(tools.size(), 2u);
    EXPECT_EQ(workFolders(), 1u);
    const auto servers = serverPids();
    ASSERT_EQ(servers.size(), 1u);
    core.killHard();
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_TRUE(testing::awaitGone(servers));
    EXPECT_EQ(workFolders(), 1u);

    // The next start sweeps it, in the background once it has started.
    CoreProcess next({"serve"});
    const auto until = std::chrono::steady_clock::now() + testing::processHangBound;
    while (workFolders() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(workFolders(), 0u);
    next.closeInput();
    EXPECT_EQ(next.wait(), 0) << next.err();
}

// Guards the guards that carried the Core's name: `killall -9 kovari-pc` took them along with the
// Core, and a tool's grandchild in a session of its own survived. Guards have a name of their own,
// so they see the Core go and end everything below them.
TEST_F(HangingVerification, AKillByTheCoresNameLeavesTheGuardsToCleanUp) {
    CoreProcess core({"ask", "--model", fake.model, "terraform 버킷"});
    core.closeInput();
    const auto tools = toolPids(core);
    ASSERT_EQ(tools.size(), 2u);
    const auto servers = serverPids();
    ASSERT_EQ(servers.size(), 1u);
    testing::killByName(core.pid(), "kovari-pc");
    core.killHard();  // reaps it; the name-based kill has already ended it
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_TRUE(testing::awaitGone(servers));
}

// Guards the stop button that did nothing while a verification ran: the answer's cancel reached
// no tool, so the answer went on until every tool had reached its time limit. The cancel now ends
// the running tool and everything below it, and the answer ends "cancelled" while the Core goes on.
TEST_F(HangingVerification, ACancelEndsTheAnswerAndItsTools) {
    CoreProcess core({"serve"});
    const auto tools = askUntilTheToolRuns(core);
    ASSERT_EQ(tools.size(), 2u);
    core.write(R"({"op":"cancel","id":"t1"})"
               "\n");
    const auto out = core.readUntil(hasLine("\"cancelled\":true"));
    const auto got = lines(out);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const json& line) {
                                return line.value("cancelled", false) &&
                                       line.value("id", "") == "t1";
                            }),
              1)
        << out;
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_EQ(workFolders(), 0u);
    core.write(R"({"op":"tools"})"
               "\n");
    const auto listed = [](const std::string& text) {
        const auto all = lines(text);
        return std::any_of(all.begin(), all.end(),
                           [](const json& line) { return line.value("ev", "") == "tools"; });
    };
    EXPECT_TRUE(listed(core.readUntil(listed)));
    core.closeInput();
    EXPECT_EQ(core.wait(), 0);
}

// Guards the tools left running by a clean stop during a verification.
TEST_F(HangingVerification, StopEndsARunningVerification) {
    CoreProcess core({"serve"});
    const auto tools = askUntilTheToolRuns(core);
    ASSERT_EQ(tools.size(), 2u);
    core.write(R"({"op":"stop"})"
               "\n");
    EXPECT_EQ(core.wait(), 0);
    EXPECT_TRUE(testing::awaitGone(tools));
    EXPECT_TRUE(testing::awaitGone(serverPids()));
}

}  // namespace
}  // namespace kovari
