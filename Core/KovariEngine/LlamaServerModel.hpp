// LlamaServerModel and LlamaConversation: the chat-completion client of a running llama-server.
#pragma once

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
    explicit LlamaServerModel(std::string baseURL, std::function<void()> onFinished = {},
                              ServerExited serverExited = {});

    // POST <base>/v1/chat/completions with the compact, key-sorted body; 60 s idle timeout.
    static HTTPRequest request(const std::string& baseURL, const std::vector<ChatMessage>& messages,
                               int maxTokens, bool stream);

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
};

// Shared between the caller of reply and each reply's producer thread; `lock_` guards the turns.
class LlamaConversation : public TextConversation,
                          public std::enable_shared_from_this<LlamaConversation> {
public:
    LlamaConversation(std::string baseURL, int maxTokens, std::vector<ChatMessage> messages,
                      ServerExited serverExited = {});

    Stream<std::string> reply(const std::string& text) override;
    void replyHere(const std::string& text, std::stop_token stop,
                   const std::function<bool(std::string)>& onPiece) override;
    std::vector<ChatMessage> messages() const;

private:
    std::vector<ChatMessage> append(std::string role, std::string content);
    // Streams one reply to `onPiece` and records it as the assistant turn (also when cancelled).
    void stream(const HTTPRequest& request, std::stop_token stop,
                const std::function<bool(std::string)>& onPiece);

    const std::string baseURL_;
    const int maxTokens_;
    const ServerExited serverExited_;
    mutable std::mutex lock_;
    std::vector<ChatMessage> messages_;
};

}  // namespace kovari
