// The Core child and its line relay, driven with fake Core scripts.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"
#include "core/CoreRelay.hpp"

namespace kovari::shell {
namespace {

using nlohmann::json;
using shelltest::read_text;
using shelltest::RecordingSink;
using shelltest::ScopedEnv;
using shelltest::TempFolder;
using shelltest::write_script;

const json kExit = json{{"ev", "exit"}};

struct RelayFixture : ::testing::Test {
    TempFolder folder;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<CoreSlot> slot = std::make_shared<CoreSlot>();
    std::optional<ScopedEnv> core;
    ScopedEnv inputs{"INPUTS", (folder / "inputs.txt").string()};

    void use_core(const std::string& body) {
        core.emplace("KOVARI_PC", write_script(folder / "kovari-pc", body).string());
    }
    std::optional<std::string> send(const json& request,
                                    std::optional<std::filesystem::path> llama = std::nullopt) {
        return core_request(slot, sink, request, llama, folder / "logs");
    }
    std::vector<std::string> inputs_seen() {
        std::vector<std::string> lines;
        std::istringstream in(read_text(folder / "inputs.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    ~RelayFixture() override { stop_core(*slot, StopWait{20, std::chrono::milliseconds(20)}); }
};

TEST_F(RelayFixture, FirstRequestStartsTheCoreAndLaterOnesOnlyWrite) {
    use_core(shelltest::kRecordingCore);
    ASSERT_EQ(
        send(json{{"op", "ask"}, {"id", "t1"}, {"question", "q"}, {"history", json::array()}}),
        std::nullopt);
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    ASSERT_TRUE(sink->wait_for(json{{"ev", "got"}}, 2));
    EXPECT_EQ(inputs_seen(),
              (std::vector<std::string>{R"({"history":[],"id":"t1","op":"ask","question":"q"})",
                                        R"({"op":"tools"})"}));
    const auto events = sink->core();
    EXPECT_EQ(std::count(events.begin(), events.end(), json{{"ev", "hello"}, {"version", 1}}), 1);
}

TEST_F(RelayFixture, AnEndedCoreIsReplacedAndGetsOnlyTheNewRequest) {
    use_core(
        "echo '{\"ev\":\"hello\",\"version\":1}'\nIFS= read -r line\n"
        "printf '%s\\n' \"$line\" >> \"$INPUTS\"\n");
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    ASSERT_TRUE(sink->wait_for(kExit));
    ASSERT_EQ(send(json{{"id", "t2"}, {"op", "cancel"}}), std::nullopt);
    ASSERT_TRUE(sink->wait_for(kExit, 2));
    EXPECT_EQ(inputs_seen(),
              (std::vector<std::string>{R"({"op":"tools"})", R"({"id":"t2","op":"cancel"})"}));
    // The old Core's exit reaches the page before the new Core's hello.
    const auto events = sink->core();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], kExit);
    EXPECT_EQ(events[2]["ev"], "hello");
}

TEST_F(RelayFixture, LlamaServerIsPassedOnlyWhenFoundAndTheLogIsEmptiedPerStart) {
    use_core(shelltest::kRecordingCore);
    ScopedEnv inherited("LLAMA_SERVER", "/inherited/llama");
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    ASSERT_TRUE(sink->wait_for(json{{"ev", "got"}}));
    stop_core(*slot);
    EXPECT_EQ(read_text(folder / "logs/core.log"), "LLAMA_SERVER=/inherited/llama\n");
    ASSERT_EQ(send(json{{"op", "tools"}}, std::filesystem::path("/found/llama-server")),
              std::nullopt);
    ASSERT_TRUE(sink->wait_for(json{{"ev", "got"}}, 2));
    stop_core(*slot);
    EXPECT_EQ(read_text(folder / "logs/core.log"), "LLAMA_SERVER=/found/llama-server\n");
}

TEST_F(RelayFixture, OutputLinesBecomeEvents) {
    // The Core reads its request before it prints and exits, so the request's write never meets
    // a closed pipe.
    use_core(
        "IFS= read -r line\n"
        "printf 'plain text\\n\\n{\"ev\":\"a\"}\\r\\n[1,2]\\nbad \\377 "
        "byte\\n{\"ev\":\"last\"}'\n");
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    ASSERT_TRUE(sink->wait_for(kExit));
    EXPECT_EQ(sink->core(), (std::vector<json>{
                                json{{"ev", "log"}, {"text", "plain text"}},
                                json{{"ev", "log"}, {"text", ""}},
                                json{{"ev", "a"}},
                                json{1, 2},
                                // Invalid bytes no longer end the relay while the Core runs.
                                json{{"ev", "log"}, {"text", "bad \xEF\xBF\xBD byte"}},
                                json{{"ev", "last"}},
                                kExit,
                            }));
}

TEST_F(RelayFixture, StartFailures) {
    {
        ScopedEnv none("KOVARI_PC", std::nullopt);
        EXPECT_EQ(send(json{{"op", "tools"}}),
                  "KOVARI Core(kovari-pc)를 찾지 못했어요. 앱을 다시 설치해 주세요.");
    }
    {
        ScopedEnv missing("KOVARI_PC", (folder / "nowhere").string());
        EXPECT_EQ(send(json{{"op", "tools"}}),
                  "KOVARI Core를 시작하지 못했어요: No such file or directory (os error 2)");
    }
    slot->poison();
    use_core(shelltest::kRecordingCore);
    EXPECT_EQ(send(json{{"op", "tools"}}), "Core 잠금 오류");
}

TEST_F(RelayFixture, ABrokenPipeFailsTheWriteAndTheNextRequestStartsAFreshCore) {
    // The Core closes its input, says hello, and keeps running a moment.
    use_core("exec 0<&-\necho '{\"ev\":\"hello\",\"version\":1}'\nsleep 0.5\n");
    send(json{{"op", "tools"}});  // taken by the pipe's buffer, or already refused
    ASSERT_TRUE(sink->wait_for(json{{"ev", "hello"}, {"version", 1}}));
    const std::optional<std::string> failed = send(json{{"op", "tools"}});
    EXPECT_EQ(failed, "Core에 요청을 보내지 못했어요: Broken pipe (os error 32)");
    ASSERT_TRUE(sink->wait_for(kExit));
    use_core(shelltest::kRecordingCore);
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    EXPECT_TRUE(sink->wait_for(json{{"ev", "got"}}));
}

TEST_F(RelayFixture, StopCoreCases) {
    // An empty slot returns at once.
    stop_core(*slot);

    // An obeying Core receives the 14-byte stop line and ends by itself: the wait before stop_core
    // would terminate it (10 minutes) is longer than the test's time limit.
    use_core(shelltest::kRecordingCore);
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    stop_core(*slot, StopWait{6000, std::chrono::milliseconds(100)});
    EXPECT_EQ(inputs_seen().back(), R"({"op":"stop"})");
    EXPECT_TRUE(sink->wait_for(kExit));
}

TEST_F(RelayFixture, StopCoreKillsACoreThatIgnoresTheStopAndReapsIt) {
    use_core("trap '' TERM\necho \"$$\" > \"$INPUTS\"\nexec 0<&-\nwhile :; do sleep 1; done\n");
    send(json{{"op", "tools"}});  // may meet the closed input already
    pid_t pid = 0;
    for (int i = 0; i < 200 && pid == 0; ++i) {
        std::string text = read_text(folder / "inputs.txt");
        if (!text.empty() && text.back() == '\n') pid = std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(pid, 0);
    stop_core(*slot, StopWait{5, std::chrono::milliseconds(20)});
    // Killed and reaped: the pid is no longer ours (no zombie left behind).
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(sink->wait_for(kExit));
}

TEST(CoreReader, AGenuineReadErrorEndsTheRelayAndReportsIt) {
    // Reading a folder fails with EISDIR: a read error that is not the end of the stream.
    auto sink = std::make_shared<RecordingSink>();
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    bool reported = false;
    core_reader(fd, sink, [&](bool failed) { reported = failed; });
    EXPECT_TRUE(reported);
    EXPECT_EQ(sink->core(), std::vector<json>{kExit});
}

TEST(CoreReader, LongLinesAndALastLineWithoutLineFeed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string longLine(100000, 'x');
    std::thread writer([&] {
        const std::string text = longLine + "\n" + "tail";
        ::write(fds[1], text.data(), text.size());
        ::close(fds[1]);
    });
    auto sink = std::make_shared<RecordingSink>();
    core_reader(fds[0], sink, nullptr);
    writer.join();
    EXPECT_EQ(sink->core(), (std::vector<json>{json{{"ev", "log"}, {"text", longLine}},
                                               json{{"ev", "log"}, {"text", "tail"}}, kExit}));
}

}  // namespace
}  // namespace kovari::shell
