// The Core against a real llama-server with tiny random-weight models: answers end to end, cancel,
// the servers' lifetime, broken model files and a busy port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "../KovariEngine/FakeLlamaFixture.hpp"
#include "../KovariPC/CoreRun.hpp"
#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/LlamaServer.hpp"
#include "KovariEngine/ModelFileCheck.hpp"
#include "RealLlamaFixture.hpp"
#include "Support/KnowledgeFixture.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::CoreProcess;

// Generous bounds that only catch a hang: a busy two-core machine needs seconds for all of this.
constexpr auto startLimit = std::chrono::seconds(240);
constexpr auto answerLimit = std::chrono::seconds(240);

std::vector<json> lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(json::parse(line));
    }
    return out;
}

auto hasLine(const std::string& fragment) {
    return [fragment](const std::string& out) { return out.find(fragment) != std::string::npos; };
}

// Asks, and cancels the answer once its first piece of text has arrived. The Core must have been
// started with long replies (`longReplies`), so that the answer is still running then.
void askAndCancel(CoreProcess& core) {
    core.write(R"({"op":"ask","id":"c1","question":"질문"})"
               "\n");
    core.readUntil(hasLine("\"token\""), answerLimit);
    core.write(R"({"op":"cancel","id":"c1"})"
               "\n");
    core.readUntil(hasLine("\"cancelled\":true"), answerLimit);
}

// The knowledge fixture with one vector per chunk, of the fitting embedder's width.
testing::KnowledgeFolder knowledgeWithVectors() {
    auto fixture = testing::KnowledgeFixture::sample();
    fixture.vectors = testing::FixtureVectors::of(testing::knowledgeWidth);
    for (std::size_t i = 0; i < fixture.chunks.size(); ++i) {
        fixture.vectors->values.resize((i + 1) * testing::knowledgeWidth, 0.0f);
        fixture.vectors->values[i * testing::knowledgeWidth + i % testing::knowledgeWidth] = 1.0f;
    }
    return fixture.build();
}

class RealLlama : public testing::RealLlamaTest {
protected:
    // Replies to the model's full limit, for the Cores started after this call.
    static void longReplies() { unsetenv("KOVARI_REPLY_TOKENS"); }

    std::string startLine(const std::string& embedder, const std::string& knowledge) const {
        return json{{"op", "start"},          {"model", chatModel}, {"bge", embedder},
                    {"knowledge", knowledge}, {"ngl", 0},           {"ctx", 4096}}
                   .dump() +
               "\n";
    }
};

TEST_F(RealLlama, AskAnswersWithTheKnowledgeBaseAndDenseSearch) {
    const auto kb = knowledgeWithVectors();
    CoreProcess core({"ask", "--model", chatModel, "--bge", embedModel, "--knowledge", kb.str(),
                      "--ngl", "0", "--ctx", "4096",
                      "terraform aws_s3_bucket 버킷은 어떻게 만드나요?"});
    core.closeInput();
    ASSERT_EQ(core.wait(answerLimit), 0) << core.err();
    EXPECT_TRUE(std::regex_search(core.err(), std::regex("\n· [0-9]+\\.[0-9]초 걸렸어요\n$")))
        << core.err();
    EXPECT_GT(core.out().size(), 20u);
    EXPECT_EQ(core.err().find("의미 검색 없이"), std::string::npos) << core.err();
    EXPECT_NE(core.err().find("llama-server를 시작해요: " + chatModel), std::string::npos);
}

TEST_F(RealLlama, ServeAnswersAndEndOfInputLeavesNoServer) {
    const auto kb = knowledgeWithVectors();
    CoreProcess core({"serve"});
    core.write(startLine(embedModel, kb.str()));
    const auto ready = lines(core.readUntil(hasLine("\"ready\""), startLimit));
    ASSERT_EQ(ready.size(), 2u) << core.err();
    ASSERT_TRUE(ready[1].contains("info")) << ready[1];
    EXPECT_EQ(ready[1]["info"].value("denseSearch", ""), "on") << ready[1];
    const auto servers = testing::serversOf(core.pid());
    EXPECT_EQ(servers.size(), 2u);

    core.write(R"({"op":"ask","id":"a1","question":"kubernetes Deployment replicas 설정"})"
               "\n");
    const auto answer = lines(core.readUntil(hasLine("\"done\""), answerLimit));
    ASSERT_FALSE(answer.empty()) << core.out();
    ASSERT_EQ(answer.back().value("ev", ""), "done") << core.out();
    EXPECT_TRUE(std::any_of(answer.begin(), answer.end(),
                            [](const json& line) { return line.value("ev", "") == "token"; }));
    EXPECT_FALSE(std::any_of(answer.begin(), answer.end(), [](const json& line) {
        return line.value("ev", "") == "error";
    })) << core.out();

    core.closeInput();
    EXPECT_EQ(core.wait(startLimit), 0);
    EXPECT_TRUE(testing::allGone(servers));
}

// Guards the embedding server that stayed down after a crash, so that later answers lost their
// dense search unseen: the next answer starts it again first.
TEST_F(RealLlama, AKilledEmbeddingServerIsStartedAgainBeforeTheNextAnswer) {
    const auto kb = knowledgeWithVectors();
    CoreProcess core({"serve"});
    core.write(startLine(embedModel, kb.str()));
    core.readUntil(hasLine("\"ready\""), startLimit);
    const auto embedding = [&] {
        std::vector<pid_t> out;
        for (const pid_t pid : testing::serversOf(core.pid())) {
            if (testing::procText("/proc/" + std::to_string(pid) + "/cmdline")
                    .find("--embedding") != std::string::npos) {
                out.push_back(pid);
            }
        }
        return out;
    };
    const auto killed = embedding();
    ASSERT_EQ(killed.size(), 1u);
    ::kill(killed[0], SIGKILL);
    ASSERT_TRUE(testing::allGone(killed));

    core.write(R"({"op":"ask","id":"e1","question":"kubernetes Deployment replicas 설정"})"
               "\n");
    const auto answer = lines(core.readUntil(
        [](const std::string& out) {
            return out.find("\"done\",\"id\":\"e1\"") != std::string::npos ||
                   out.find("\"id\":\"e1\",\"message\"") != std::string::npos;
        },
        answerLimit));
    ASSERT_FALSE(answer.empty()) << core.out();
    EXPECT_EQ(answer.back().value("ev", ""), "done") << core.out();
    EXPECT_TRUE(std::any_of(answer.begin(), answer.end(), [](const json& line) {
        return line.value("ev", "") == "stage" &&
               line.value("text", "") == "llama-server가 멈춰서 다시 시작하고 있어요";
    })) << core.out();
    const auto restarted = embedding();
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0], killed[0]);
    core.closeInput();
    EXPECT_EQ(core.wait(startLimit), 0);
    EXPECT_TRUE(testing::allGone(restarted));
}

TEST_F(RealLlama, AnEmbedderOfAnotherWidthIsToldAtStart) {
    const auto kb = knowledgeWithVectors();
    CoreProcess core({"serve"});
    core.write(startLine(otherEmbedModel, kb.str()));
    const auto ready = lines(core.readUntil(hasLine("\"ready\""), startLimit));
    ASSERT_EQ(ready.size(), 2u) << core.err();
    ASSERT_TRUE(ready[1].contains("info")) << ready[1];
    EXPECT_EQ(ready[1]["info"].value("denseSearch", ""), "off");
    EXPECT_EQ(ready[1]["info"].value("notice", ""),
              "임베딩 모델의 벡터 길이(24)가 지식베이스의 벡터 길이(32)와 달라서 의미 검색 없이 "
              "답해요.");
    core.closeInput();
    EXPECT_EQ(core.wait(startLimit), 0);
}

// Cancelling an answer must end the server's work too, not only the Core's reading of it.
TEST_F(RealLlama, CancelMidStreamStopsGeneration) {
    longReplies();
    CoreProcess core({"serve"});
    core.write(json{{"op", "start"}, {"model", chatModel}, {"ngl", 0}, {"ctx", 4096}}.dump() +
               "\n");
    ASSERT_EQ(lines(core.readUntil(hasLine("\"ready\""), startLimit)).size(), 2u) << core.err();
    const auto servers = testing::serversOf(core.pid());
    ASSERT_EQ(servers.size(), 1u);
    const std::string slots =
        "http://127.0.0.1:" + std::to_string(testing::portOfProcess(servers[0])) + "/slots";

    askAndCancel(core);

    json state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        sys::HttpRequest request;
        request.url = slots;
        state = json::parse(HTTPStream::data(request));
        if (!state[0]["is_processing"].get<bool>()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_FALSE(state[0]["is_processing"].get<bool>()) << state;
    // Stopped, not finished: far fewer tokens than the reply was allowed.
    const int decoded = state[0]["next_token"][0]["n_decoded"];
    const int allowed = state[0]["params"]["n_predict"];
    EXPECT_LT(decoded, allowed) << state;
    core.closeInput();
    EXPECT_EQ(core.wait(startLimit), 0);
    EXPECT_TRUE(testing::allGone(servers));
}

TEST_F(RealLlama, StopASecondStartAndAKilledServerLeaveNothingRunning) {
    CoreProcess core({"serve"});
    const auto start =
        json{{"op", "start"}, {"model", chatModel}, {"ngl", 0}, {"ctx", 4096}}.dump() + "\n";
    core.write(start);
    core.readUntil(hasLine("\"ready\""), startLimit);
    const auto first = testing::serversOf(core.pid());
    ASSERT_EQ(first.size(), 1u);

    core.write(start);
    core.readUntil(
        [](const std::string& out) { return out.find("\"ready\"") != out.rfind("\"ready\""); },
        startLimit);
    EXPECT_TRUE(testing::allGone(first));
    const auto second = testing::serversOf(core.pid());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);

    // A server that died is started again before the next answer, not reported as refused. The
    // first answer after the kill may still meet the dying server (its end is reported a moment
    // later); then it says the engine stopped, and the answer after it gets through.
    ::kill(second[0], SIGKILL);
    ASSERT_TRUE(testing::allGone(second));
    const auto ask = [&](const std::string& id) {
        core.write(json{{"op", "ask"}, {"id", id}, {"question", "질문"}}.dump() + "\n");
        const auto answered = lines(core.readUntil(
            [&](const std::string& out) {
                return out.find("\"done\",\"id\":\"" + id + "\"") != std::string::npos ||
                       out.find("\"id\":\"" + id + "\",\"message\"") != std::string::npos;
            },
            startLimit));
        return answered.empty() ? json() : answered.back();
    };
    json last = ask("k1");
    if (last.value("ev", "") != "done") {
        EXPECT_EQ(last.value("engine", ""), "stopped") << last;
        last = ask("k2");
    }
    EXPECT_EQ(last.value("ev", ""), "done") << last;
    EXPECT_TRUE(testing::allGone(second));

    core.write(start);
    core.readUntil(
        [](const std::string& out) {
            std::size_t count = 0;
            for (auto at = out.find("\"ready\""); at != std::string::npos;
                 at = out.find("\"ready\"", at + 1)) {
                ++count;
            }
            return count == 3;
        },
        startLimit);
    const auto third = testing::serversOf(core.pid());
    ASSERT_EQ(third.size(), 1u);
    core.write(R"({"op":"stop"})"
               "\n");
    EXPECT_EQ(core.wait(startLimit), 0);
    EXPECT_TRUE(testing::allGone(third));
}

// Also while the Core is stopping its servers after a cancelled answer: a server seen there once
// took the second SIGTERM (its stop, then the parent's death) as "exit now" and hung in exit. The
// race is rare; the parent's death now sends SIGKILL.
TEST_F(RealLlama, AKilledCoreLeavesNoServer) {
    longReplies();
    const auto kb = knowledgeWithVectors();
    for (const bool whileStopping : {false, true}) {
        CoreProcess core({"serve"});
        core.write(startLine(embedModel, kb.str()));
        core.readUntil(hasLine("\"ready\""), startLimit);
        const auto servers = testing::serversOf(core.pid());
        ASSERT_EQ(servers.size(), 2u);
        if (whileStopping) {
            // As when it was seen: an answer cancelled just before the end of input.
            askAndCancel(core);
            core.closeInput();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(core.pid(), SIGKILL);
        core.wait(startLimit);
        EXPECT_TRUE(testing::allGone(servers)) << whileStopping;
    }
}

TEST_F(RealLlama, BrokenModelFilesGiveAClearError) {
    testing::TempFolder folder;
    std::ifstream in(chatModel, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string corrupt = whole;
    for (std::size_t i = 8; i < 4096 && i < corrupt.size(); ++i) {
        corrupt[i] = static_cast<char>(0xA5);
    }
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> details;  // the server's own words, one of them among the lines
    };
    // The server's lines may be lost at its exit (its log has a writer thread of its own): a
    // loaded machine showed the GGUF reader's complaint without "failed to load model", and
    // another none of its words at all, when the Core's own look at the file tells.
    const std::vector<std::string> unreadable = {"failed to load model", "gguf_init_from_",
                                                 "파일 검사: GGUF 파일이 아니에요"};
    const Case cases[] = {
        {"page.gguf", "<html>not found</html>", unreadable},
        {"truncated.gguf",
         whole.substr(0, whole.size() / 2),
         {"corrupted or incomplete", "파일 검사: 파일이 잘렸어요"}},
        {"corrupt.gguf",
         corrupt,
         {"failed to load model", "gguf_init_from_", "파일 검사: GGUF 머리글이"}},
    };
    // The Core's look at a file, which tells when the server's words are lost.
    EXPECT_EQ(ggufFault(chatModel), std::nullopt);
    EXPECT_EQ(ggufFault(embedModel), std::nullopt);
    for (const auto& c : cases) {
        const auto path = (folder.path() / c.name).string();
        testing::writeFile(path, c.bytes);
        EXPECT_TRUE(ggufFault(path).has_value()) << c.name;
        LlamaServer llama({path, server, 4096, 0, false, {}});
        try {
            llama.start(startLimit.count());
            ADD_FAILURE() << c.name;
        } catch (const LlamaError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(
                message.starts_with("llama-server가 모델 파일을 읽지 못했어요(손상되었거나 "
                                    "GGUF 모델이 아닌 파일): "))
                << message;
            EXPECT_TRUE(std::any_of(c.details.begin(), c.details.end(), [&](const auto& detail) {
                return message.find(detail) != std::string::npos;
            })) << message;
        }
        EXPECT_FALSE(llama.isRunning());
    }
}

// Guards the busy-port retry that gave up when the server did not write "bind" before exiting.
TEST_F(RealLlama, ABusyPortIsLeftForAnother) {
    testing::HeldPorts held(1);
    const std::vector<int> ports{held.ports[0], testing::freeLoopbackPort()};
    LlamaServer llama({chatModel, server, 4096, 0, false, {}});
    llama.setPortSource([&, i = 0]() mutable { return ports[std::min(i++, 1)]; });
    const auto url = llama.start(startLimit.count());
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(ports[1]));
    llama.stop();
    std::filesystem::remove(LlamaServer::logPath(ports[0]));
}

}  // namespace
}  // namespace kovari
