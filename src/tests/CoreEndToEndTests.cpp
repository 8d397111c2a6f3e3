// The whole road through the shell: engine_start and an ask through the dispatcher to the real
// kovari-pc, which talks to the stand-in llama-server; the Core's lines come back as "core" events.
#include <gtest/gtest.h>

#include <future>

#include "ShellTestSupport.hpp"
#include "core/CoreRelay.hpp"
#include "lib/Dispatch.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shelltest::RecordingSink;
using shelltest::ScopedEnv;
using shelltest::TempFolder;
using shelltest::write_text;

// Turns the dispatcher's callback into a blocking call. The callback may run on another thread:
// capturing `answer` by reference works because get() keeps this frame alive until the reply is
// set. A command must reply once, as a second set_value would throw.
Reply call(ShellServices& services, std::string_view name, const json& args) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    dispatch_command(services, name, args, [&answer](Reply reply) { answer.set_value(reply); });
    return future.get();
}

// Only catches a hang: a loaded two-core machine starts the Core, its stand-in server and an answer
// in seconds.
constexpr std::chrono::seconds hangBound{240};

TEST(CoreEndToEnd, EngineStartAndAskReachTheRealCore) {
    const fs::path core = fs::path(KOVARI_BINARY_DIR) / "Core/KovariPC/kovari-pc";
    const fs::path llama = fs::path(KOVARI_BINARY_DIR) / "Core/Tests/fake-llama-server";
    if (!fs::exists(core) || !fs::exists(llama))
        GTEST_SKIP() << "kovari-pc or the stand-in llama-server is not built";

    TempFolder folder;
    ScopedEnv corePath("KOVARI_PC", core.string());
    ScopedEnv llamaPath("LLAMA_SERVER", llama.string());
    ScopedEnv noInfra("INFRA_DATA", std::nullopt);
    AppState state;
    state.data_dir = folder / "data";
    // The catalog entry and the .sha256 file must agree on hash and size, here 64 times 'a' and 13
    // bytes. The hash is not computed from this text, so changing one side means changing the
    // other.
    const std::string model = "GGUF stand-in";
    state.catalog.items = {Item{"default",
                                "answer",
                                "표준 모델",
                                "",
                                "m",
                                "r",
                                "",
                                {ModelFile{"model.gguf", model.size(), std::string(64, 'a')}},
                                Needs{}}};
    write_text(folder / "data/models/m/model.gguf", model);
    write_text(folder / "data/models/m/model.gguf.sha256",
               std::string(64, 'a') + " " + std::to_string(model.size()) + "\n");
    fill_startup_defaults(*state.settings.lock_anyway());
    auto sink = std::make_shared<RecordingSink>();
    ShellServices services(state, sink, AppContext{}, UpdaterConfig{});

    ASSERT_EQ(call(services, "engine_start", json::object()), Reply::value(nullptr));
    // Waits until one of the events has come; the bound only catches a hang.
    const auto hasEvent = [&](const std::vector<std::string>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + hangBound;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const json& event : sink->core()) {
                // value() throws on JSON that is not an object, and a Core line may be an array or
                // another plain value.
                if (!event.is_object()) continue;
                const std::string ev = event.value("ev", "");
                if (std::find(wanted.begin(), wanted.end(), ev) != wanted.end()) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    // The null reply to engine_start does not show that the engine is up; that is told later by
    // the "ready" event, so the question waits for it.
    ASSERT_TRUE(hasEvent({"ready"})) << sink->core().size() << " events";
    const json ask = {{"op", "ask"},
                      {"id", "t1"},
                      {"question", "Terraform으로 S3 버킷을 만드는 법"},
                      {"history", json::array()}};
    ASSERT_EQ(call(services, "core_send", json{{"request", ask}}), Reply::value(nullptr));
    // Accepting "error" ends the wait as soon as an answer fails, instead of after the full bound.
    // The check for "done" below then still fails the test.
    EXPECT_TRUE(hasEvent({"done", "error"}));

    std::vector<std::string> kinds;
    // Events without a kind are kept as "?", so the list holds the same order and count as the
    // sink's record and front() is really the first event.
    for (const json& event : sink->core())
        kinds.push_back(event.is_object() ? event.value("ev", "?") : "?");
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "hello");
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "stage"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "done"), kinds.end());
    // Stopped while the folder and the environment variables still exist, since the locals are
    // destroyed only at the end of the test. The exit event is waited for because it comes through
    // the relay.
    stop_core(*state.core_slot);
    EXPECT_TRUE(sink->wait_for(json{{"ev", "exit"}}));
}

}  // namespace
}  // namespace kovari::shell
