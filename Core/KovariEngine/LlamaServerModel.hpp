// LlamaServerModel and LlamaConversation: the chat-completion client of a running llama-server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/TextModel.hpp"

namespace kovari {

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

// Immutable; may be shared between threads. Both calls stream the reply, so the 60 s limit only
// cuts off a server that sends nothing for that long, however long the whole reply takes.
class LlamaServerModel : public TextModel {
public:
    // `serverExited` (may be empty) tells a failed transfer to a server that has gone from one that
    // could not be reached.
    // `textWait` is how long a reply may go without text (tests shorten it).
    explicit LlamaServerModel(std::string baseURL, std::function<void()> onFinished = {},
                              ServerExited serverExited = {},
                              std::chrono::milliseconds textWait = replyTextWait);

    // POST <base>/v1/chat/completions with the compact, key-sorted body (sent with HTTPStream's
    // default 60 s idle timeout).
    static sys::HttpRequest request(const std::string& baseURL,
                                    const std::vector<ChatMessage>& messages, int maxTokens,
                                    bool stream);

    // What one streamed reply may cost whatever it carries, for a reply of `tokens` tokens: text is
    // bounded by Prompts::replyBytes, but events without text (empty deltas, prompt progress,
    // comments) would not be. A real server sends one event a token and one progress event per
    // prompt batch, far below these; past them the reply ends with LlamaError::endlessReply.
    static constexpr std::size_t spareReplyLines = 4096;  // role, progress, finish, comments
    static constexpr std::size_t replyLinesPerToken = 4;
    static constexpr std::size_t spareReplyBytes = std::size_t{1} << 20;
    static constexpr std::size_t replyBytesPerToken = 1024;
    static constexpr std::size_t replyLines(std::int64_t tokens) {
        return spareReplyLines + replyLinesPerToken * static_cast<std::size_t>(tokens);
    }
    static constexpr std::size_t replyBodyBytes(std::int64_t tokens) {
        return spareReplyBytes + replyBytesPerToken * static_cast<std::size_t>(tokens);
    }
    // The longest a reply may go without text (before its first, and between two): a long prompt
    // on a slow machine takes minutes before the first token; a server that only keeps the
    // connection alive (a comment now and then defeats the idle limit) is cut here, not after the
    // transfer's hour.
    static constexpr std::chrono::seconds replyTextWait{600};

    // The first bytes of a reply that `complete` keeps for the message of one it cannot read.
    static constexpr std::size_t keptUnreadBytes = 4000;
    // The longest text `complete` returns (its replies are a few words); past it the reading stops
    // and the text is cut there.
    static constexpr std::size_t maxCompleteBytes = 64 * 1024;

    std::string complete(const std::string& prompt, int maxTokens,
                         std::stop_token stop = {}) override;
    std::shared_ptr<TextConversation> conversation(const std::string& system,
                                                   const std::vector<Exchange>& history,
                                                   int maxTokens) override;
    void finished() override;

    const std::string& baseURL() const { return baseURL_; }

private:
    std::string baseURL_;
    std::function<void()> onFinished_;
    ServerExited serverExited_;
    std::chrono::milliseconds textWait_;
};

// Shared between the caller of reply and each reply's producer thread; `lock_` guards the turns.
class LlamaConversation : public TextConversation,
                          public std::enable_shared_from_this<LlamaConversation> {
public:
    LlamaConversation(std::string baseURL, int maxTokens, std::vector<ChatMessage> messages,
                      ServerExited serverExited = {},
                      std::chrono::milliseconds textWait = LlamaServerModel::replyTextWait);

    Stream<std::string> reply(const std::string& text) override;
    void replyHere(const std::string& text, std::stop_token stop,
                   const std::function<bool(std::string)>& onPiece) override;
    std::vector<ChatMessage> messages() const;

private:
    std::vector<ChatMessage> append(std::string role, std::string content);
    // Streams one reply to `onPiece` and records it as the assistant turn (also when cancelled).
    void stream(const sys::HttpRequest& request, std::stop_token stop,
                const std::function<bool(std::string)>& onPiece);

    const std::string baseURL_;
    const int maxTokens_;
    const ServerExited serverExited_;
    const std::chrono::milliseconds textWait_;
    mutable std::mutex lock_;
    std::vector<ChatMessage> messages_;
};

}  // namespace kovari
