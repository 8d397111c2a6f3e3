// A Core that stops reading its input: requests never block the caller, and stopping still ends it.
#include <sys/wait.h>

#include <future>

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

// Only catches a hang; a working call returns in milliseconds.
constexpr auto kHang = std::chrono::seconds(60);

struct StuckCoreFixture : ::testing::Test {
    TempFolder folder;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<CoreSlot> slot = std::make_shared<CoreSlot>();
    std::optional<ScopedEnv> core;
    ScopedEnv inputs{"INPUTS", (folder / "inputs.txt").string()};
    ScopedEnv pidFile{"PIDFILE", (folder / "pid").string()};

    void use_core(const std::string& body) {
        core.emplace("KOVARI_PC", write_script(folder / "kovari-pc", body).string());
    }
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
        // Ended and reaped: the pid is no longer ours.
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_FALSE((*slot->lock())->core.has_value());
    }
}

TEST_F(StuckCoreFixture, QueuedRequestsReachASlowCoreWholeAndInOrder) {
    // Reads nothing for a moment, then copies its whole input.
    use_core("sleep 0.3\nexec cat > \"$INPUTS\"\n");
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

}  // namespace
}  // namespace kovari::shell
