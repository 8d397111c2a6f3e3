// Fixtures that run the real kovari-pc with the stand-in llama-server: KovariPC for its commands,
// ServeProcess for serve as the desktop drives it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../KovariEngine/FakeLlamaFixture.hpp"
#include "CoreRun.hpp"
#include "Support/KnowledgeFixture.hpp"

namespace kovari::testing {

// No such process, not even a zombie.
inline bool noSuchProcess(int pid) {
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
            EXPECT_TRUE(noSuchProcess(start["pid"].get<int>())) << start;
        }
    }

    FakeLlama fake;
};

// The service as the desktop drives it: one line per request, one JSON object per line back.
class ServeProcess : public KovariPC {
protected:
    static std::vector<nlohmann::json> lines(const std::string& text) {
        std::vector<nlohmann::json> out;
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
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
            return std::any_of(all.begin(), all.end(), [&id](const nlohmann::json& line) {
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
            nlohmann::json{
                {"op", "start"}, {"model", fake.model}, {"bge", bge}, {"knowledge", kb.str()}}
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

}  // namespace kovari::testing
