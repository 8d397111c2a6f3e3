#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "KovariEngine/LlamaEmbedder.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/LlamaServer.hpp"
#include "KovariEngine/LlamaServerModel.hpp"
#include "KovariKit/Prompts.hpp"
#include "LlamaClientFixture.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::FakeLlama;
using testing::LlamaClient;

// The body is compared as one exact string, so a new field, a changed default or added whitespace
// fails here. Keys come out in alphabetical order because nlohmann's default `json` object is a
// sorted map, whatever order the code sets them in.
TEST_F(LlamaClient, RequestBodyIsCompactWithSortedKeys) {
    const auto request = LlamaServerModel::request("http://127.0.0.1:1",
                                                   {{"system", "S"}, {"user", "Q"}}, 3072, true);
    EXPECT_EQ(request.url, "http://127.0.0.1:1/v1/chat/completions");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers, std::vector<std::string>{"Content-Type: application/json"});
    EXPECT_EQ(
        request.body,
        R"({"cache_prompt":true,"chat_template_kwargs":{"enable_thinking":false},"max_tokens":3072,)"
        R"("messages":[{"content":"S","role":"system"},{"content":"Q","role":"user"}],)"
        R"("return_progress":true,"stream":true,"temperature":0})");
}

// KOVARI_REPLY_TOKENS only ever lowers a reply's limit (the tests' tiny model writes to it).
TEST_F(LlamaClient, ReplyTokensLowersTheLimit) {
    struct Case {
        const char* value;  // nullptr: unset
        int sent;
    };
    // The limit asked for is 3072 throughout. 48 is below it and wins, while 5000 is above it and
    // changes nothing. Zero, a negative number, an empty value and a number with trailing text
    // ("12x") all leave 3072 in place.
    const Case cases[] = {{nullptr, 3072}, {"48", 48}, {"5000", 3072}, {"0", 3072},
                          {"-3", 3072},    {"", 3072}, {"12x", 3072}};
    for (const auto& c : cases) {
        // The variable is set anew before each request is built, so this also needs `request` to
        // read the environment on each call; a value cached at first use would fail the second
        // case.
        c.value ? setenv("KOVARI_REPLY_TOKENS", c.value, 1) : unsetenv("KOVARI_REPLY_TOKENS");
        const auto body = json::parse(
            LlamaServerModel::request("http://127.0.0.1:1", {{"user", "Q"}}, 3072, true).body);
        EXPECT_EQ(body["max_tokens"], c.sent) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left here would lower the limits in
    // tests that run later.
    unsetenv("KOVARI_REPLY_TOKENS");
}

// Guards the silent call that a slow machine cut off after 60 s: the one-question call is streamed
// too, so the limit only counts time without any data.
TEST_F(LlamaClient, CompleteReadsTheFirstChoice) {
    // Five replies for the five `complete` calls below, in the same order. A reply without content
    // gives an empty string, whereas an empty list of choices is an error.
    fake.setScript({{"complete", json::array({"k8s",
                                              {{"noContent", true}},
                                              {{"emptyChoices", true}},
                                              {{"raw", "not json"}},
                                              {{"status", 503}, {"body", "busy"}}})}});
    LlamaServerModel model(startServer());
    EXPECT_EQ(model.complete("question", 8), "k8s");
    EXPECT_EQ(model.complete("question", 8), "");
    EXPECT_THROW(model.complete("question", 8), LlamaError);
    // A plain try block instead of `EXPECT_THROW`, because the error's value is compared too.
    // `FAIL` returns from the test and throws nothing by default, so a missing exception is not
    // swallowed by the catch.
    try {
        model.complete("question", 8);
        FAIL();
    } catch (const LlamaError& error) {
        EXPECT_EQ(error, LlamaError::badReply("not json"));
    }
    try {
        model.complete("question", 8);
        FAIL();
    } catch (const LlamaError& error) {
        EXPECT_EQ(error, LlamaError::http(503, "busy"));
    }
    const auto body = fake.bodies("/v1/chat/completions")[0];
    EXPECT_EQ(body["messages"], json::parse(R"([{"content":"question","role":"user"}])"));
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["max_tokens"], 8);
}

// The reply of 70000 bytes is longer than `maxCompleteBytes`, and the surplus is dropped without
// an error: the caller gets exactly the first `maxCompleteBytes` bytes.
TEST_F(LlamaClient, CompleteCutsAnOverlongReply) {
    fake.setScript({{"complete", json::array({std::string(70000, 'a')})}});
    LlamaServerModel model(startServer());
    EXPECT_EQ(model.complete("question", 8), std::string(LlamaServerModel::maxCompleteBytes, 'a'));
}

// Guards the English transfer errors: a server that cannot be reached, or that has exited, is
// named in Korean.
TEST_F(LlamaClient, TransferFailuresAreToldInKorean) {
    const auto url = startServer();
    const int pid = fake.starts()[0]["pid"];
    bool exited = false;
    // The lambda captures `exited` by reference, so the loop below can change the answer to "has
    // the server exited?" without building a new model.
    LlamaServerModel model(url, {}, [&] { return exited; });
    ::kill(pid, SIGKILL);
    // SIGKILL takes effect asynchronously, and a request sent too early could still be answered.
    // Signal 0 only probes whether the pid exists, which stays true for a dead child until it is
    // reaped, so `isRunning` is asked as well. The wait is bounded at 6000 × 10 ms, about a
    // minute.
    for (int i = 0; i < 6000 && ::kill(pid, 0) == 0 && server->isRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct Case {
        bool exited;
        std::string message;
    };
    // The connection fails the same way in both cases; the callback alone decides whether the
    // message speaks of an unreachable server or a stopped one.
    const Case cases[] = {
        {false, "llama-server에 연결하지 못했어요."},
        {true, "llama-server가 멈췄어요. 엔진을 다시 시작해 주세요."},
    };
    for (const auto& c : cases) {
        exited = c.exited;
        try {
            model.complete("question", 8);
            ADD_FAILURE();
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        try {
            LlamaEmbedder(url, [&] { return exited; }).vector("x");
            ADD_FAILURE();
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST_F(LlamaClient, ReplyStreamsNonEmptyPiecesAndRecordsTheTurns) {
    fake.setScript({{"chat", json::array({{{"pieces", {"a", "", "b"}}, {"roleFirst", true}},
                                          {{"pieces", {"c"}}, {"noDone", true}}})}});
    // `drain` reads the first stream to its end before the second reply begins, so the answer "ab"
    // is complete by the time Q3 follows it.
    LlamaServerModel model(startServer());
    auto conversation = model.conversation("S", {{"Q1", "A1"}}, 100);
    auto first = conversation->reply("Q2");
    EXPECT_EQ(drain(first), (std::vector<std::string>{"a", "b"}));
    auto second = conversation->reply("Q3");
    EXPECT_EQ(drain(second), (std::vector<std::string>{"c"}));  // no [DONE]: still a normal end

    const auto sent = fake.bodies("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0]["messages"],
        json::parse(R"([{"content":"S","role":"system"},{"content":"Q1","role":"user"},)"
                    R"({"content":"A1","role":"assistant"},{"content":"Q2","role":"user"}])"));
    // Seven turns: S, Q1, A1, Q2, "ab", Q3, "c". The pieces of a reply are joined into one
    // assistant turn, which puts the two new answers at indexes 4 and 6.
    const auto turns = std::dynamic_pointer_cast<LlamaConversation>(conversation)->messages();
    ASSERT_EQ(turns.size(), 7u);
    EXPECT_EQ(turns[4], (ChatMessage{"assistant", "ab"}));
    EXPECT_EQ(turns[6], (ChatMessage{"assistant", "c"}));
}

// Read on the calling thread, a reply gives the same pieces and turns as its stream; a piece
// handler that stops (or throws) ends the transfer, and what arrived is still the turn.
TEST_F(LlamaClient, ReplyHereGivesThePiecesOnTheCallingThread) {
    fake.setScript({{"chat", json::array({{{"pieces", {"a", "", "b"}}, {"roleFirst", true}},
                                          {{"pieces", {"c", "d", "e"}}}})}});
    LlamaServerModel model(startServer());
    auto conversation = model.conversation("S", {}, 100);
    const auto caller = std::this_thread::get_id();
    std::vector<std::string> pieces;
    bool elsewhere = false;
    conversation->replyHere("Q1", {}, [&](std::string piece) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        pieces.push_back(std::move(piece));
        return true;
    });
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(elsewhere);
    pieces.clear();
    // Returning false on the second piece stops the reading. "d" has already been handed over and
    // so belongs to the turn, while "e" is never delivered.
    conversation->replyHere("Q2", {}, [&](std::string piece) {
        pieces.push_back(std::move(piece));
        return pieces.size() < 2;
    });
    EXPECT_EQ(pieces, (std::vector<std::string>{"c", "d"}));
    const auto turns = std::dynamic_pointer_cast<LlamaConversation>(conversation)->messages();
    ASSERT_EQ(turns.size(), 5u);
    EXPECT_EQ(turns[1], (ChatMessage{"user", "Q1"}));
    EXPECT_EQ(turns[2], (ChatMessage{"assistant", "ab"}));
    EXPECT_EQ(turns[4], (ChatMessage{"assistant", "cd"}));
}

TEST_F(LlamaClient, ReplyFailuresKeepTheUserTurnOnly) {
    struct Case {
        json reply;
        std::vector<std::string> before;
        LlamaError expected;
    };
    // The first case fails midway: "a" and "b" reach the consumer before the error is thrown. In
    // the others nothing arrives first, be it an empty data line, JSON that is not an object, or
    // an HTTP error status.
    const Case cases[] = {
        {{{"pieces", {"a", "b", "c"}}, {"errorAfter", 2}},
         {"a", "b"},
         LlamaError::badReply(R"({"code":500,"message":"scripted failure"})")},
        {{{"lines", {"data:", ""}}}, {}, LlamaError::badReply("")},
        {{{"lines", {"data: [1]", ""}}}, {}, LlamaError::badReply("[1]")},
        {{{"status", 500}, {"body", "boom"}}, {}, LlamaError::http(500, "boom")},
    };
    json chat = json::array();
    for (const auto& c : cases) {
        chat.push_back(c.reply);
    }
    // The script is filled from `cases` in order, so each pass of the loop below meets its own
    // reply.
    fake.setScript({{"chat", chat}});
    LlamaServerModel model(startServer());
    for (const auto& c : cases) {
        auto conversation = model.conversation("S", {}, 100);
        auto stream = conversation->reply("Q");
        std::vector<std::string> pieces;
        try {
            while (auto piece = stream.next()) {
                pieces.push_back(*piece);
            }
            ADD_FAILURE() << c.reply;
        } catch (const LlamaError& error) {
            EXPECT_EQ(error, c.expected) << error.what();
        }
        EXPECT_EQ(pieces, c.before);
        // Two turns are the system prompt and "Q". Even the pieces already delivered in the first
        // case are not kept as an assistant turn, unlike a reply the consumer stops itself.
        EXPECT_EQ(std::dynamic_pointer_cast<LlamaConversation>(conversation)->messages().size(),
                  2u);
    }
}

TEST_F(LlamaClient, ALeavingConsumerAbortsTheRequestAndKeepsThePartialTurn) {
    fake.setScript({{"chat", json::array({{{"pieces", {"a", "b"}}, {"hangAfter", 1}}})}});
    LlamaServerModel model(startServer());
    auto conversation = model.conversation("S", {}, 100);
    {
        auto stream = conversation->reply("Q");
        EXPECT_EQ(stream.next(), "a");
        stream.cancel();
    }
    for (int i = 0; i < 6000 && fake.having("event").empty(); ++i) {  // a hang bound
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fake.having("event").size(), 1u);  // the stand-in saw the disconnect
    const auto turns = std::dynamic_pointer_cast<LlamaConversation>(conversation)->messages();
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_EQ(turns[2], (ChatMessage{"assistant", "a"}));
}

// Guards the reply read to its end however long a server made it: past the bytes its token
// limit allows, the piece that passes it is the last one read, and the turn keeps only what fits
// (never half a character).
TEST_F(LlamaClient, AReplyIsNotReadPastItsTokenLimit) {
    const std::size_t limit = Prompts::replyBytes(2);
    struct Case {
        std::string piece;
        std::size_t read;  // pieces given before the reading stops
        std::string turn;
    };
    // Both cases hold only if `limit` is 30 to 32 bytes. Three pieces of 10 bytes make 30, not yet
    // past it, and the fourth makes 40, so four are read. A Hangul syllable takes 3 bytes in
    // UTF-8, so a piece is 15 bytes: two make 30, and the third passes the limit. A further
    // syllable would need 33 bytes, so the turn stays at ten whole ones.
    const Case cases[] = {
        {"0123456789", 4, std::string("0123456789012345678901234567890123456789").substr(0, limit)},
        {"가나다라마", 3, "가나다라마가나다라마"},
    };
    fake.setScript(
        {{"chat", json::array({{{"pieces", std::vector<std::string>(50, "0123456789")}},
                               {{"pieces", std::vector<std::string>(50, "가나다라마")}}})}});
    LlamaServerModel model(startServer());
    for (const auto& c : cases) {
        auto conversation = model.conversation("S", {}, 2);
        std::size_t read = 0;
        // The handler always returns true, so it is the byte limit that ends the reading, long
        // before the 50 scripted pieces run out.
        conversation->replyHere("Q", {}, [&](std::string piece) {
            EXPECT_EQ(piece, c.piece);
            ++read;
            return true;
        });
        EXPECT_EQ(read, c.read) << c.piece;
        const auto turns = std::dynamic_pointer_cast<LlamaConversation>(conversation)->messages();
        ASSERT_EQ(turns.size(), 3u);
        EXPECT_EQ(turns[2], (ChatMessage{"assistant", c.turn}));
    }
}

TEST_F(LlamaClient, EmbedderCutsTokensAndNormalises) {
    fake.setScript({{"dim", 16}});
    LlamaEmbedder embedder{startServer(true)};
    EXPECT_NE(fake.starts()[0]["argv"].dump().find("--embedding"), std::string::npos);

    const auto vector = embedder.vector(std::string(383, 'a'));  // BOS + 383 = 384 tokens
    ASSERT_EQ(vector.size(), 16u);
    float sum = 0;
    for (const float value : vector) {
        sum += value * value;
    }
    EXPECT_NEAR(std::sqrt(sum), 1.0f, 1e-5f);
    EXPECT_EQ(fake.bodies("/v1/embeddings")[0]["input"][0].size(), 384u);

    embedder.vector(std::string(383, 'a') + "z");  // 385 tokens: 1..383 and the last
    const auto tokens = fake.bodies("/v1/embeddings")[1]["input"][0];
    ASSERT_EQ(tokens.size(), 384u);
    EXPECT_EQ(tokens[382], 'a' + 2);
    EXPECT_EQ(tokens[383], 'z' + 2);
    EXPECT_EQ(fake.bodies("/tokenize")[0],
              json::parse(R"({"add_special":true,"content":")" + std::string(383, 'a') + "\"}"));
}

TEST_F(LlamaClient, EmbedderReplyModes) {
    LlamaEmbedder embedder{startServer(true)};
    struct Case {
        json script;
        std::string error;  // empty: a unit vector of `size` elements
        std::size_t size;
    };
    // The script is replaced while the server runs, so one embedder meets all four replies. A zero
    // vector has no direction to scale to length 1 and is refused, whereas an element that is not
    // a number counts as 0 and the rest is still normalised.
    const Case cases[] = {
        {{{"embedding", "zero"}}, "llama-server의 답을 읽지 못했어요: zero vector", 0},
        {{{"embedding", "missing"}}, R"(llama-server의 답을 읽지 못했어요: {"object":"list"})", 0},
        {{{"embedding", "nonNumber"}, {"dim", 4}}, "", 4},
        {{{"embedding", "twoData"}, {"dim", 3}}, "", 3},
    };
    for (const auto& c : cases) {
        fake.setScript(c.script);
        try {
            const auto vector = embedder.vector("x");
            // Reached when nothing was thrown, so it fails a case that expected an error. An
            // unexpected error in the other cases fails in the catch, where its text is compared
            // with the empty string.
            EXPECT_EQ(c.error, "");
            ASSERT_EQ(vector.size(), c.size);
            float sum = 0;
            for (const float value : vector) {
                sum += value * value;
            }
            EXPECT_NEAR(sum, 1.0f, 1e-5f);
            if (c.script["embedding"] == "nonNumber") {
                EXPECT_EQ(vector[0], 0.0f);
            }
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace kovari
