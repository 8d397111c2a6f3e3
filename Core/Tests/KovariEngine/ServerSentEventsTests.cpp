#include <gtest/gtest.h>

#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/ServerSentEvents.hpp"

namespace kovari {
namespace {

TEST(ServerSentEvents, CutsDataLinesIntoPayloads) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::vector<std::string>> expected;  // one result per piece
    };
    const Case cases[] = {
        {{"data: {\"a\":1}\r\n"}, {{"{\"a\":1}"}}},
        {{"data:", " [DONE]\n"}, {{}, {"[DONE]"}}},
        {{"data:\n"}, {{""}}},
        {{": c\n\n"}, {{}}},
        {{"data: 1\nevent: x\ndata: 2\ndata: 3\nda", "ta: 4\n"}, {{"1", "2", "3"}, {"4"}}},
        {{"data:\t x \u3000\n"}, {{"x"}}},
        {{"data: \xff\n"}, {{"\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        ServerSentEvents events;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(events.feed(c.pieces[i]), c.expected[i]) << c.pieces[i];
        }
    }
}

// Guards the event line that grew without end: a server sending one endless line is refused once
// the line passes the bound, a line up to it reads.
TEST(ServerSentEvents, ALinePastTheBoundIsRefused) {
    ServerSentEvents events;
    const std::string piece(1 << 16, 'x');
    for (std::size_t sent = 0; sent < ServerSentEvents::maxLineBytes - 5; sent += piece.size())
        EXPECT_TRUE(events.feed(sent == 0 ? "data:" + piece.substr(5) : piece).empty());
    EXPECT_EQ(events.feed("\n").size(), 1u);
    for (std::size_t sent = 0; sent < ServerSentEvents::maxLineBytes; sent += piece.size())
        EXPECT_TRUE(events.feed(piece).empty());
    EXPECT_THROW(events.feed("x"), LlamaError);
}

// Every line that is not blank counts, whatever it carries: a reader bounds a stream by it.
TEST(ServerSentEvents, CountsTheLinesRead) {
    ServerSentEvents events;
    EXPECT_EQ(events.feed(": ping\n\ndata: {}\r\n\r\nevent: x\nid: 1\n").size(), 1u);
    EXPECT_EQ(events.feed("data: [DO").size(), 0u);
    EXPECT_EQ(events.lines(), 4u);
    EXPECT_EQ(events.feed("NE]\n\n\n").size(), 1u);
    EXPECT_EQ(events.lines(), 5u);
}

TEST(LlamaError, Messages) {
    struct Case {
        LlamaError error;
        std::string expected;
    };
    const Case cases[] = {
        {LlamaError::modelMissing("/m.gguf"), "모델 파일을 찾지 못했어요: /m.gguf"},
        {LlamaError::http(503, "busy"), "llama-server가 오류를 돌려줬어요(503): busy"},
        {LlamaError::exited("log"), "llama-server가 멈췄어요: log"},
        {LlamaError::startTimeout("log"), "llama-server가 제때 준비되지 않았어요: log"},
        {LlamaError::badReply("zero vector"), "llama-server의 답을 읽지 못했어요: zero vector"},
        {LlamaError::noExecutable(),
         "llama.cpp(llama-server)를 찾지 못했어요. 환경 변수 LLAMA_SERVER에 그 경로를 적거나 "
         "PATH에 있는 폴더에 두어 주세요."},
        {LlamaError::unreachable(LlamaError::refused, "Failed to connect"),
         "llama-server에 연결하지 못했어요."},
        {LlamaError::unreachable(LlamaError::silent, "Operation too slow"),
         "llama-server가 너무 오래 아무 답도 보내지 않아서 기다리기를 그만뒀어요."},
        {LlamaError::unreachable(LlamaError::broken, "transfer closed"),
         "llama-server와의 연결이 끊겼어요."},
        {LlamaError::stopped(), "llama-server가 멈췄어요. 엔진을 다시 시작해 주세요."},
        {LlamaError::endlessReply(LlamaError::lineBound, 16384),
         "llama-server가 답 하나에 너무 많은 줄을 보내서 읽기를 그만뒀어요(한도 16384줄)."},
        {LlamaError::endlessReply(LlamaError::byteBound, 4194304),
         "llama-server가 답 하나에 너무 많은 데이터를 보내서 읽기를 그만뒀어요(한도 "
         "4194304바이트)."},
        {LlamaError::endlessReply(LlamaError::textWaitBound, 600),
         "llama-server가 600초 동안 답의 글을 보내지 않아서 기다리기를 그만뒀어요."},
        // A server that left no log is told by how it ended.
        {LlamaError::exited("", 1 << 8),
         "llama-server가 멈췄어요(종료 코드 1). 남긴 기록이 없어요."},
        {LlamaError::exited("\n", 9), "llama-server가 멈췄어요(신호 9). 남긴 기록이 없어요."},
        {LlamaError::exited(""), "llama-server가 멈췄어요. 남긴 기록이 없어요."},
        {LlamaError::exited("E load_model: failed to load model, 'm.gguf'\n"),
         "llama-server가 모델 파일을 읽지 못했어요(손상되었거나 GGUF 모델이 아닌 파일): E "
         "load_model: failed to load model, 'm.gguf'"},
        // Its last lines lost at exit: the GGUF reader's complaint still names the file as bad.
        {LlamaError::exited("E gguf_init_from_reader: failed to read header\n"),
         "llama-server가 모델 파일을 읽지 못했어요(손상되었거나 GGUF 모델이 아닌 파일): E "
         "gguf_init_from_reader: failed to read header"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.expected);
    }
}

TEST(LlamaError, CutsByCharactersAsTheUserSeesThem) {
    std::string log(3990, 'x');
    for (int i = 0; i < 700; ++i) {
        log += "한";
    }
    EXPECT_EQ(LlamaError::exited(log).errorDescription(),
              "llama-server가 멈췄어요: " + log.substr(log.size() - 1800));
    // Guards the log end that began mid-word: it begins at the first line start in the window.
    const std::string lines =
        std::string(3000, 'x') + "\nload_model: failed to load\nmain: exiting\n";
    EXPECT_EQ(LlamaError::exited(lines).errorDescription(),
              "llama-server가 멈췄어요: load_model: failed to load\nmain: exiting");
    EXPECT_EQ(LlamaError::startTimeout(lines).errorDescription(),
              "llama-server가 제때 준비되지 않았어요: load_model: failed to load\nmain: exiting");
    // A letter with a combining mark is one character: 300 of them are cut whole.
    std::string marked;
    for (int i = 0; i < 400; ++i) {
        marked += "e\u0301";
    }
    const auto message = LlamaError::badReply(marked).errorDescription();
    EXPECT_EQ(message.size(), std::string("llama-server의 답을 읽지 못했어요: ").size() + 300 * 3);
}

}  // namespace
}  // namespace kovari
