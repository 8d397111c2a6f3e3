// Replies a llama-server should never send, and transfers that break: each ends the reply with a
// Korean error, soon and at a bounded cost, and a stop during the end is a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stop_token>
#include <thread>

#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/LlamaServerModel.hpp"
#include "KovariKit/Cancel.hpp"
#include "LlamaClientFixture.hpp"

namespace kovari {
namespace {

using nlohmann::json;
using testing::LlamaClient;

constexpr int replyTokens = 100;

// What a reply of `replyTokens` ended with: its pieces, then the error it threw ("" for none).
struct Ended {
    std::vector<std::string> pieces;
    std::string error;
};

Ended replyOf(LlamaServerModel& model, std::stop_token stop = {}) {
    Ended out;
    auto conversation = model.conversation("S", {}, replyTokens);
    try {
        conversation->replyHere("Q", std::move(stop), [&](std::string piece) {
            out.pieces.push_back(std::move(piece));
            return true;
        });
    } catch (const LlamaError& error) {
        out.error = error.what();
    }
    return out;
}

json filler(const std::string& line, long count) {
    return {{"filler", {{"line", line}, {"count", count}}}, {"pieces", {"끝"}}};
}

// Guards the stream that never ended: events without text (empty deltas, progress, comments)
// counted toward nothing, so a server could keep the Core reading, and its CPU busy, for an hour.
// Whatever a reply carries, its lines and bytes are bounded by its token limit.
TEST_F(LlamaClient, AReplyWithoutTextEndsAtItsBound) {
    const std::string tooManyLines =
        "llama-server가 답 하나에 너무 많은 줄을 보내서 읽기를 그만뒀어요(한도 " +
        std::to_string(LlamaServerModel::replyLines(replyTokens)) + "줄).";
    const std::string tooManyBytes =
        "llama-server가 답 하나에 너무 많은 데이터를 보내서 읽기를 그만뒀어요(한도 " +
        std::to_string(LlamaServerModel::replyBodyBytes(replyTokens)) + "바이트).";
    struct Case {
        std::string name;
        json reply;
        std::string error;
    };
    const Case cases[] = {
        {"empty deltas",
         filler(R"(data: {"choices":[{"delta":{"content":""},"index":0}]})", 100000), tooManyLines},
        {"progress events",
         filler(R"(data: {"choices":[],"prompt_progress":{"processed":1,"total":2}})", 100000),
         tooManyLines},
        {"comments", filler(": ping", 100000), tooManyLines},
        {"blank lines between comments", filler(":\n", 100000), tooManyLines},
        {"large events without text",
         filler(R"(data: {"choices":[{"delta":{},"index":0}],"pad":")" + std::string(200000, 'x') +
                    "\"}",
                100),
         tooManyBytes},
    };
    json chat = json::array();
    for (const auto& c : cases) chat.push_back(c.reply);
    fake.setScript({{"chat", chat}});
    LlamaServerModel model(startServer());
    for (const auto& c : cases) {
        const auto ended = replyOf(model);
        EXPECT_EQ(ended.error, c.error) << c.name;
        EXPECT_TRUE(ended.pieces.empty()) << c.name;
    }
}

// Guards the slow variant: a comment now and then keeps the transfer alive past its idle limit,
// so a reply that never writes text is ended by the time it may go without any.
TEST_F(LlamaClient, AReplyThatWritesNoTextForTooLongEnds) {
    fake.setScript({{"chat", json::array({{{"filler", {{"count", -1}, {"delayMs", 20}}}}})}});
    LlamaServerModel model(startServer(), {}, {}, std::chrono::milliseconds(300));
    EXPECT_EQ(replyOf(model).error,
              "llama-server가 1초 동안 답의 글을 보내지 않아서 기다리기를 그만뒀어요.");
}

// Guards a failure reported as success: a 200 whose body holds no answer (nothing, binary bytes, a
// compressed body the client never asked for, a body that is not an event stream) ended the reply
// with no text and no error. The one-question call says the same.
TEST_F(LlamaClient, AReplyThatIsNotAnAnswerIsAnError) {
    const std::string unread = "llama-server의 답을 읽지 못했어요: ";
    const std::string gzip =
        "1f8b08000000000002034b492c49b452a8564acec8cf4c4e2d56b28aae564a49cd294954b2020ae6e795a4e695"
        "28592965642ad5d6c6d6727101007ad407a630000000";
    struct Case {
        std::string name;
        json reply;
        std::string error;
    };
    const Case cases[] = {
        {"an empty body", {{"bodyHex", ""}}, unread + "빈 답이에요"},
        {"binary bytes", {{"bodyHex", "00ff8081fe0a0a"}}, unread + "글이 아닌 데이터(7바이트)"},
        {"a gzip body",
         {{"bodyHex", gzip}, {"contentEncoding", "gzip"}},
         unread + "압축된 데이터(" + std::to_string(gzip.size() / 2) + "바이트)"},
        {"a whole JSON reply",
         {{"lines", {R"({"choices":[{"message":{"content":"hi"}}]})"}}},
         unread + R"({"choices":[{"message":{"content":"hi"}}]})"},
        {"only the end", {{"lines", {"data: [DONE]", ""}}}, unread + "data: [DONE]"},
    };
    json chat = json::array();
    for (const auto& c : cases) chat.push_back(c.reply);
    fake.setScript({{"chat", chat}, {"complete", chat}});
    LlamaServerModel model(startServer());
    for (const auto& c : cases) {
        const auto ended = replyOf(model);
        EXPECT_EQ(ended.error, c.error) << c.name;
        EXPECT_TRUE(ended.pieces.empty()) << c.name;
        try {
            model.complete("question", 8);
            ADD_FAILURE() << c.name;
        } catch (const LlamaError& error) {
            EXPECT_EQ(error.what(), c.error) << c.name;
        }
    }
}

// Guards the late report of a broken transfer: a server that still listens has not crashed, so
// the break is told at once instead of after two seconds of watching for an exit.
TEST_F(LlamaClient, ABrokenTransferToALiveServerIsToldAtOnce) {
    fake.setScript({{"chat", json::array({{{"pieces", {"a", "b"}}, {"breakAfter", 1}}})}});
    std::atomic<int> looks{0};
    LlamaServerModel model(startServer(), {}, [&] {
        ++looks;
        return false;
    });
    const auto ended = replyOf(model);
    EXPECT_EQ(ended.pieces, std::vector<std::string>{"a"});
    EXPECT_EQ(ended.error, "llama-server와의 연결이 끊겼어요.");
    EXPECT_LT(looks.load(), 3);                  // asked, not watched for seconds
    EXPECT_EQ(fake.having("event").size(), 1u);  // the stand-in cut it
}

// Guards cancel during a broken transfer: while the client waited for a dying server to be seen
// gone, it did not look at the stop, so a cancel came late and as "connection lost".
TEST_F(LlamaClient, ACancelWhileADyingServerIsAwaitedIsACancel) {
    fake.setScript(
        {{"chat",
          json::array({{{"pieces", {"a", "b"}}, {"breakAfter", 1}, {"exitOnBreak", true}}})}});
    std::atomic<int> looks{0};
    // The server is never seen gone: its process lingers (as a slow crash would).
    LlamaServerModel model(startServer(), {}, [&] {
        ++looks;
        return false;
    });
    std::stop_source stop;
    auto reply = std::async(std::launch::async, [&] {
        auto conversation = model.conversation("S", {}, replyTokens);
        conversation->replyHere("Q", stop.get_token(), [](std::string) { return true; });
    });
    for (int i = 0; i < 60000 && looks.load() == 0; ++i) {  // a hang bound
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(looks.load(), 0);
    stop.request_stop();
    EXPECT_THROW(reply.get(), Cancelled);
}

}  // namespace
}  // namespace kovari
