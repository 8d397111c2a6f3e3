// The Core child and its line relay, driven with fake Core scripts.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>

#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"
#include "core/CoreRelay.hpp"
#include "lib/EventBacklog.hpp"

extern char** environ;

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
    for (int i = 0; i < 6000 && pid == 0; ++i) {  // a hang bound
        std::string text = read_text(folder / "inputs.txt");
        if (!text.empty() && text.back() == '\n') pid = std::stoi(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(pid, 0);
    stop_core(*slot, StopWait{5, std::chrono::milliseconds(20)});
    // Killed and reaped (by its guard): no such process is left, not even a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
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

// Only catches a hang; a working call returns in milliseconds.
constexpr auto kHang = std::chrono::seconds(60);

// The shell in a process of its own, so that it can be killed: this test program again, running
// only StandInShell.StartsTheCoreAndWaits with the folder in KOVARI_STAND_IN_SHELL.
constexpr const char* kStandInVariable = "KOVARI_STAND_IN_SHELL";

// Not a test of its own: the stand-in shell's body, skipped in a normal run. It starts the Core
// (which never reads its input and ignores SIGTERM) and waits to be killed.
TEST(StandInShell, StartsTheCoreAndWaits) {
    const char* folder = std::getenv(kStandInVariable);
    if (folder == nullptr) GTEST_SKIP() << "only run by CoreLifetime";
    auto sink = std::make_shared<RecordingSink>();
    auto slot = std::make_shared<CoreSlot>();
    ASSERT_EQ(core_request(slot, sink, json{{"op", "tools"}}, std::nullopt,
                           std::filesystem::path(folder) / "logs"),
              std::nullopt);
    std::this_thread::sleep_for(kHang);  // until killed; the bound only catches a hang
}

// Guards the Core that outlived a killed shell: it only ended when it read the end of its input,
// so a Core busy with an answer (and the tools and servers it started) stayed. The Core goes with
// its guard, as every child does.
TEST(CoreLifetime, AKilledShellTakesTheCoreAlong) {
    TempFolder folder;
    ScopedEnv core("KOVARI_PC",
                   write_script(folder / "kovari-pc",
                                "trap '' TERM\necho \"$$\" > \"$PIDFILE.tmp\"\n"
                                "mv \"$PIDFILE.tmp\" \"$PIDFILE\"\nwhile :; do sleep 1; done\n")
                       .string());
    ScopedEnv pidFile("PIDFILE", (folder / "pid").string());
    ScopedEnv standIn(kStandInVariable, folder.path().string());
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=StandInShell.StartsTheCoreAndWaits";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(::posix_spawn(&shell, self.c_str(), nullptr, nullptr, argv, environ), 0);
    pid_t pid = 0;
    for (const auto until = std::chrono::steady_clock::now() + kHang;
         pid == 0 && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        const std::string text = read_text(folder / "pid");
        if (!text.empty()) pid = std::stoi(text);
    }
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    ASSERT_GT(pid, 0);
    bool gone = false;
    for (const auto until = std::chrono::steady_clock::now() + kHang;
         !gone && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone);
    if (!gone) ::kill(pid, SIGKILL);
}

// A Core that stops reading its input: requests never block the caller, and stopping still ends it.
struct StuckCoreFixture : RelayFixture {
    ScopedEnv pidFile{"PIDFILE", (folder / "pid").string()};

    // core_request on another thread, so a regression shows as a failed test, not a hung run.
    std::optional<std::string> send(const json& request) {
        auto call = std::async(std::launch::async, [&] {
            return core_request(slot, sink, request, std::nullopt, folder / "logs");
        });
        if (call.wait_for(kHang) != std::future_status::ready) {
            ADD_FAILURE() << "core_request blocked";
            std::abort();  // the call holds the Core lock for ever: nothing else can be checked
        }
        return call.get();
    }
    // Larger than any pipe buffer.
    static json big_question() {
        return json{{"op", "ask"},
                    {"id", "t1"},
                    {"question", std::string(1 << 20, 'q')},
                    {"history", json::array()}};
    }
    pid_t wait_for_pid() {
        for (int i = 0; i < 3000; ++i) {
            const std::string text = read_text(folder / "pid");
            if (!text.empty() && text.back() == '\n') return std::stoi(text);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    ~StuckCoreFixture() override { stop_core(*slot, StopWait{5, std::chrono::milliseconds(20)}); }
};

// Guards the window against a Core that stops reading: a request larger than the pipe buffer used
// to block on the window's thread while it held the Core lock, and quitting could not end the Core.
TEST_F(StuckCoreFixture, RequestsNeverWaitForTheCoreAndStopAlwaysEndsIt) {
    struct Case {
        std::string name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"never reads", "echo \"$$\" > \"$PIDFILE\"\nwhile :; do sleep 1; done\n"},
        {"never reads, ignores SIGTERM",
         "trap '' TERM\necho \"$$\" > \"$PIDFILE\"\nwhile :; do sleep 1; done\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder / "pid");
        use_core(c.body);
        ASSERT_EQ(send(big_question()), std::nullopt);
        ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);  // queued behind the first
        const pid_t pid = wait_for_pid();
        ASSERT_GT(pid, 0);
        stop_core(*slot, StopWait{5, std::chrono::milliseconds(20)});
        // Ended and reaped (by its guard): no such process is left.
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_FALSE((*slot->lock())->core.has_value());
    }
}

TEST_F(StuckCoreFixture, QueuedRequestsReachASlowCoreWholeAndInOrder) {
    // Reads nothing for a moment, then copies its whole input. Its output stays open (no exec with
    // a redirection): a Core whose output has ended is replaced by the next request, which a
    // loaded machine could reach only after the redirection.
    use_core("sleep 0.3\ncat > \"$INPUTS\"\n");
    const json big = big_question();
    ASSERT_EQ(send(big), std::nullopt);
    ASSERT_EQ(send(json{{"op", "tools"}}), std::nullopt);
    const std::string expected = big.dump() + "\n" + R"({"op":"tools"})" + "\n";
    for (int i = 0; i < 6000 && read_text(folder / "inputs.txt").size() < expected.size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_text(folder / "inputs.txt"), expected);
}

TEST_F(StuckCoreFixture, AQueueThatWouldPassItsLimitRefusesTheRequest) {
    use_core("while :; do sleep 1; done\n");
    const json request = big_question();
    const std::size_t fits = kMaxQueuedCoreBytes / (request.dump().size() + 1);
    std::size_t taken = 0;
    std::optional<std::string> refused;
    while (!refused && taken <= fits + 1) {
        refused = send(request);
        if (!refused) ++taken;
    }
    EXPECT_GE(taken, fits - 1);
    EXPECT_EQ(refused, "Core에 요청을 보내지 못했어요: No buffer space available (os error 105)");
}

// A page that takes nothing until the test lets it: counts what it was handed, and whether a
// reader is waiting for room.
class SlowPageSink : public EventSink {
public:
    explicit SlowPageSink(std::size_t limit) : backlog(limit) {}
    void emit(std::string_view, const nlohmann::json& payload) override {
        const std::size_t bytes = payload.dump().size();
        backlog.add(bytes);
        std::lock_guard<std::mutex> hold(mutex_);
        handed_ += bytes;
        ++events_;
        changed_.notify_all();
    }
    void wait_for_room() override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            waiting_ = backlog.pending() > limit();
            changed_.notify_all();
        }
        backlog.wait_for_room();
        std::lock_guard<std::mutex> hold(mutex_);
        waiting_ = false;
    }
    // Waits (a bound that only catches a hang) until `done` holds; true when it does.
    bool wait_until(
        const std::function<bool(std::size_t handed, std::size_t events, bool waiting)>& done) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(120),
                                 [&] { return done(handed_, events_, waiting_); });
    }
    std::size_t limit() const { return 64 * 1024; }
    std::size_t handed() {
        std::lock_guard<std::mutex> hold(mutex_);
        return handed_;
    }

    EventBacklog backlog;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t handed_ = 0;
    std::size_t events_ = 0;
    bool waiting_ = false;
};

// Guards the window that froze under a Core writing flat out: every line was queued toward the
// page however far behind it was (hundreds of MB in seconds). The reader stops reading once the
// page is a bound behind, goes on when the page catches up, and a closed page lets it drain.
TEST_F(RelayFixture, AFloodingCoreWaitsForThePage) {
    use_core(
        "echo '{\"ev\":\"hello\",\"version\":1}'\nexec yes "
        "'{\"ev\":\"log\",\"text\":\"flood\"}'\n");
    auto page = std::make_shared<SlowPageSink>(64 * 1024);
    ASSERT_EQ(core_request(slot, page, json{{"op", "tools"}}, std::nullopt, folder / "logs"),
              std::nullopt);
    std::size_t before = 0;
    ASSERT_TRUE(page->wait_until([&](std::size_t handed, std::size_t events, bool waiting) {
        before = events;
        return waiting && handed > page->limit();
    }));
    // Stopped at the bound: no more than one line past it was handed over.
    EXPECT_LE(page->handed(), page->limit() + 64);
    page->backlog.take(page->backlog.pending());  // the page catches up
    EXPECT_TRUE(page->wait_until(
        [&](std::size_t, std::size_t events, bool waiting) { return waiting && events > before; }));
    page->backlog.close();  // the window goes: the reader drains, the stop ends the Core
    stop_core(*slot, StopWait{20, std::chrono::milliseconds(20)});
    EXPECT_FALSE((*slot->lock())->core.has_value());
}

}  // namespace
}  // namespace kovari::shell
