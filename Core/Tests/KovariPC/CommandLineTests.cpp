// The kovari-pc program's commands: usage, ask and eval, with their errors and exit codes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "CoreFixtures.hpp"
#include "KovariEngine/EngineStart.hpp"
#include "KovariKit/Platform.hpp"
#include "KovariPC/CommandLine.hpp"
#include "KovariPC/PCEvalCommand.hpp"
#include "System/Version.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::FakeLlama;
using testing::KovariPC;
using testing::runCore;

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
    const std::string helpHint = " (kovari-pc --help로 쓰는 법을 볼 수 있어요.)\n";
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
         2,
         "",
         "kovari-pc: 질문이 없어요. ask 뒤에 질문을 따옴표로 묶어 적어 주세요(예: kovari-pc ask "
         "--model <gguf> \"질문\").\n"},
        // Guards the command lines that did something else than they said: a mistyped option or
        // a stray word printed the usage and exited 0, a blank question was sent, a second one
        // dropped unseen. Each is a usage error, before any server starts.
        {{"-x"}, 2, "", "kovari-pc: 알 수 없는 옵션이에요: -x" + helpHint},
        {{"-"}, 2, "", "kovari-pc: 알 수 없는 옵션이에요: -" + helpHint},
        {{"-V"}, 2, "", "kovari-pc: 알 수 없는 옵션이에요: -V" + helpHint},
        {{"help", "frobnicate"},
         2,
         "",
         "kovari-pc: help 명령은 다른 인자를 받지 않아요: frobnicate" + helpHint},
        {{"serve", "now"},
         2,
         "",
         "kovari-pc: serve 명령은 다른 인자를 받지 않아요: now" + helpHint},
        {{"ask", "--model", fake.model, ""},
         2,
         "",
         "kovari-pc: 질문이 비어 있어요. 물어볼 내용을 따옴표 안에 적어 주세요(예: kovari-pc ask "
         "--model <gguf> \"질문\").\n"},
        {{"ask", "--model", fake.model, " \t"},
         2,
         "",
         "kovari-pc: 질문이 비어 있어요. 물어볼 내용을 따옴표 안에 적어 주세요(예: kovari-pc ask "
         "--model <gguf> \"질문\").\n"},
        {{"ask", "--model", fake.model, "q1", "q2"},
         2,
         "",
         "kovari-pc: 질문은 하나만 받아요: q2도 질문으로 읽혀요. 질문 전체를 따옴표 하나로 묶어 "
         "주세요(예: kovari-pc ask --model <gguf> \"질문\").\n"},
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
    const auto result = runCore({"ask", "--model", fake.model, "--ngl", "twelve", "테라폼 질문"});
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

}  // namespace
}  // namespace kovari
