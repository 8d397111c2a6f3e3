// Prompts: the prompt constants of infrastructure answers and the layout of the user message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kovari {

struct Prompts {
    static constexpr std::string_view specVersion = "pc-prompt-2";
    static constexpr std::int64_t maxQuestion = 4000;  // scalars kept of each question
    static constexpr std::int64_t answerMaxTokens = 3072;
    // The most bytes read of a reply limited to `tokens` tokens. A model writes about four bytes a
    // token (a Korean syllable is three, a code token a few characters), so sixteen leaves room
    // for any real reply; only a server that ignores the token limit goes past it, and the
    // reply is cut there (49,152 bytes for an answer).
    static constexpr std::int64_t maxBytesPerToken = 16;
    static constexpr std::size_t replyBytes(std::int64_t tokens) {
        return static_cast<std::size_t>(tokens * maxBytesPerToken);
    }
    static constexpr std::int64_t domainMaxTokens = 8;
    static constexpr std::int64_t planMaxTokens = 120;
    static constexpr std::int64_t historyExchanges = 2;
    static constexpr std::int64_t historyAnswerCharacters = 4000;  // scalars kept of each answer

    // The Korean system prompt (12 lines, no final line feed).
    static const std::string_view system;

    // The question alone when the reference is empty, else
    // "[참고 자료]\n" + reference + "\n\n[질문]\n" + question.
    static std::string user(std::string_view question, std::string_view reference);
};

}  // namespace kovari
