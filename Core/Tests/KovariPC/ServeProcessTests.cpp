// serve as a process, driven as the desktop drives it: start, ask, stop, the tool list, and servers
// or files that fail or change under it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <csignal>
#include <functional>

#include "CoreFixtures.hpp"
#include "Support/KnowledgeFixture.hpp"
#include "Support/Processes.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::CoreProcess;
using testing::ServeProcess;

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

}  // namespace
}  // namespace kovari
