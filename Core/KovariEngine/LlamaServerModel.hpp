// LlamaServerModel and LlamaConversation: the chat-completion client of a running llama-server.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/TextModel.hpp"

namespace kovari {

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
    bool operator==(const ChatMessage&) const = default;
};

// Immutable; may be shared between threads.
class LlamaServerModel : public TextModel {
public:
    explicit LlamaServerModel(std::string baseURL, std::function<void()> onFinished = {});

    // POST <base>/v1/chat/completions with the compact, key-sorted body; 60 s per-request timeout.
    static HTTPRequest request(const std::string& baseURL, const std::vector<ChatMessage>& messages,
                               int maxTokens, bool stream);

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
};

// Shared between the caller of reply and each reply's producer thread; `lock_` guards the turns.
class LlamaConversation : public TextConversation,
                          public std::enable_shared_from_this<LlamaConversation> {
public:
    LlamaConversation(std::string baseURL, int maxTokens, std::vector<ChatMessage> messages);

    Stream<std::string> reply(const std::string& text) override;
    std::vector<ChatMessage> messages() const;

private:
    std::vector<ChatMessage> append(std::string role, std::string content);

    const std::string baseURL_;
    const int maxTokens_;
    mutable std::mutex lock_;
    std::vector<ChatMessage> messages_;
};

}  // namespace kovari
