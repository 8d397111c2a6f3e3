#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "FakeLlamaFixture.hpp"
#include "KovariEngine/EngineStart.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Cancel.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::FakeLlama;

// The stand-in found through LLAMA_SERVER, an embedding model file beside the text model, and the
// engine started on a thread of its own, so that a test can watch the starts and stop them.
class EngineStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LLAMA_SERVER", FakeLlama::executable().c_str(), 1);
        bge = (fake.folder.path() / "bge.gguf").string();
        testing::writeFile(bge, testing::emptyGguf());
    }
    void TearDown() override {
        servers.stopAll();
        unsetenv("LLAMA_SERVER");
    }

    // startEngine with --model and --bge on a thread; the future holds its result or error.
    std::future<EngineStart> startAside(const std::string& model, const std::string& embedding) {
        return std::async(std::launch::async, [this, model, embedding] {
            const CommandOptions options(
                std::vector<std::string>{"--model", model, "--bge", embedding, "--ngl", "0"});
            return startEngine(options, servers, std::nullopt, stopper.get_token());
        });
    }

    // The recorded starts of a role, read while the stand-ins may still be writing the record.
    std::vector<json> startsOf(const std::string& role) const {
        try {
            return fake.starts(role);
        } catch (const json::exception&) {
            return {};  // a line still being written
        }
    }

    // Waits (a bound that only catches a hang) until each role has recorded a start.
    bool bothStarted() const {
        const auto until = std::chrono::steady_clock::now() + testing::processHangBound;
        while (std::chrono::steady_clock::now() < until) {
            if (!startsOf("text").empty() && !startsOf("embedding").empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<pid_t> recordedPids() const {
        std::vector<pid_t> pids;
        for (const auto& start : fake.allStarts()) pids.push_back(start["pid"].get<pid_t>());
        return pids;
    }

    FakeLlama fake;
    std::string bge;
    ServerList servers;
    std::stop_source stopper;
};

// Guards the starts one after the other: the embedding server was started only once the text
// server answered its health probe, so "ready" took the sum of both loads. Here the text server
// never becomes healthy, yet the embedding server starts; a stop then ends both starts and both
// children, without the caller stopping a server.
TEST_F(EngineStartTest, BothServersStartAtOnceAndAStopEndsBoth) {
    fake.setScript({{"startup",
                     {{"text", json::array({{{"neverHealthy", true}}})},
                      {"embedding", json::array({{{"neverHealthy", true}}})}}}});
    auto started = startAside(fake.model, bge);
    const bool both = bothStarted();
    stopper.request_stop();
    EXPECT_THROW(started.get(), Cancelled);
    ASSERT_TRUE(both) << "the embedding server did not start while the text server loaded";
    const auto pids = recordedPids();
    EXPECT_EQ(pids.size(), 2u);
    EXPECT_TRUE(testing::awaitGone(pids));
}

// Which failure a start reports when either server, or both, cannot start: the text server's
// first, whichever fails first, then the embedding server's; as when they started one after the
// other. A text server's failure ends the embedding server's start.
TEST_F(EngineStartTest, EachServersFailureIsReportedAsBefore) {
    const auto missingText = (fake.folder.path() / "absent-model.gguf").string();
    const auto missingBge = (fake.folder.path() / "absent-bge.gguf").string();
    const json fails = {{"exit", "text model broke"}};
    const json embeddingFails = {{"exit", "embedding model broke"}};
    struct Case {
        const char* name;
        bool textModel = true, bgeModel = true;
        json text, embedding;
        std::string expected;  // the end of the error's text
    };
    const Case cases[] = {
        {"text fails", true, true, fails, json::object(), "text model broke"},
        {"text fails while the embedding server loads",
         true,
         true,
         fails,
         {{"neverHealthy", true}},
         "text model broke"},
        {"both fail, the embedding server first",
         true,
         true,
         {{"exit", "text model broke"}, {"exitDelayMs", 300}},
         embeddingFails,
         "text model broke"},
        {"the embedding server fails, the text server loads longer",
         true,
         true,
         {{"healthFailures", 4}},
         embeddingFails,
         "embedding model broke"},
        {"text model missing", false, true, json::object(), embeddingFails,
         "모델 파일을 찾지 못했어요: " + missingText},
        {"embedding model missing",
         true,
         false,
         {{"healthFailures", 2}},
         json::object(),
         "모델 파일을 찾지 못했어요: " + missingBge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fake.recordPath);
        fake.setScript(
            {{"startup",
              {{"text", json::array({c.text})}, {"embedding", json::array({c.embedding})}}}});
        auto started =
            startAside(c.textModel ? fake.model : missingText, c.bgeModel ? bge : missingBge);
        try {
            started.get();
            ADD_FAILURE() << "the start did not fail";
        } catch (const LlamaError& error) {
            const std::string text = error.what();
            EXPECT_TRUE(text.ends_with(c.expected)) << text;
        }
        servers.stopAll();
        servers.removeAll();
        EXPECT_TRUE(testing::awaitGone(recordedPids()));
    }
}

}  // namespace
}  // namespace kovari
