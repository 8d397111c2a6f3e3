#include "KovariEngine/LlamaServerModel.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/ServerSentEvents.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Prompts.hpp"
#include "KovariKit/Text.hpp"
#include "System/Environment.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

using nlohmann::json;

// The reply's token limit, lowered by KOVARI_REPLY_TOKENS when that is a positive whole number:
// the tests give their tiny random-weight model short replies with it, as it would otherwise
// write to the limit every time.
int replyTokens(int maxTokens) {
    const std::optional<std::string> text = sys::environmentVariable("KOVARI_REPLY_TOKENS");
    if (!text) return maxTokens;
    int cap = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, cap);
    return error == std::errc() && at == end && cap > 0 ? std::min(maxTokens, cap) : maxTokens;
}

// choices[0] of a reply when "choices" is a non-empty array of objects.
const json* firstChoice(const json& reply) {
    if (!reply.is_object()) {
        return nullptr;
    }
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array() || choices->empty()) {
        return nullptr;
    }
    for (const auto& choice : *choices) {
        if (!choice.is_object()) {
            return nullptr;
        }
    }
    return &(*choices)[0];
}

// The content of one streamed event: none for an event without a choice, empty for a choice
// without content. Throws badReply.
std::optional<std::string> deltaContent(const std::string& payload) {
    const json event = json::parse(payload, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
        throw LlamaError::badReply(payload);
    }
    if (const auto error = event.find("error"); error != event.end()) {
        throw LlamaError::badReply(
            error->is_string() ? error->get<std::string>()
                               : error->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    const json* choice = firstChoice(event);
    if (choice == nullptr) {
        return std::nullopt;
    }
    const auto delta = choice->find("delta");
    if (delta == choice->end() || !delta->is_object()) {
        return std::string();
    }
    const auto content = delta->find("content");
    return content != delta->end() && content->is_string() ? content->get<std::string>()
                                                           : std::string();
}

struct ChatStream {
    bool sawChoice = false;
    std::string head;  // the first bytes of the body, for an error message
};

// Sends a streamed chat request and hands every non-empty piece to `onPiece`, which returns false
// to stop reading. Throws LlamaError or Cancelled.
ChatStream streamChat(const HTTPRequest& request, std::stop_token stop,
                      const ServerExited& serverExited,
                      const std::function<bool(std::string)>& onPiece) {
    ChatStream out;
    ServerSentEvents events;
    try {
        HTTPStream::perform(request, std::move(stop), [&](std::string_view chunk) {
            if (out.head.size() < LlamaServerModel::keptUnreadBytes) {
                out.head.append(chunk.substr(
                    0,
                    std::min(chunk.size(), LlamaServerModel::keptUnreadBytes - out.head.size())));
            }
            for (const auto& payload : events.feed(chunk)) {
                if (payload == "[DONE]") {
                    return false;
                }
                auto piece = deltaContent(payload);
                out.sawChoice = out.sawChoice || piece.has_value();
                if (piece && !piece->empty() && !onPiece(std::move(*piece))) {
                    return false;
                }
            }
            return true;
        });
    } catch (const HTTPFailure& failure) {
        throw transferError(failure, serverExited);
    }
    return out;
}

}  // namespace

LlamaServerModel::LlamaServerModel(std::string baseURL, std::function<void()> onFinished,
                                   ServerExited serverExited)
    : baseURL_(std::move(baseURL)),
      onFinished_(std::move(onFinished)),
      serverExited_(std::move(serverExited)) {}

HTTPRequest LlamaServerModel::request(const std::string& baseURL,
                                      const std::vector<ChatMessage>& messages, int maxTokens,
                                      bool stream) {
    json turns = json::array();
    for (const auto& message : messages) {
        turns.push_back({{"content", message.content}, {"role", message.role}});
    }
    // nlohmann's object keeps its keys sorted, which is the order the body is written in.
    // With "return_progress" a streamed request gets an event after each prompt batch, so the idle
    // limit also holds while a long prompt is read.
    const json body{{"cache_prompt", true},
                    {"chat_template_kwargs", {{"enable_thinking", false}}},
                    {"max_tokens", replyTokens(maxTokens)},
                    {"messages", turns},
                    {"return_progress", stream},
                    {"stream", stream},
                    {"temperature", 0}};
    HTTPRequest out;
    out.method = "POST";
    out.url = baseURL + "/v1/chat/completions";
    out.headers = {"Content-Type: application/json"};
    out.body = body.dump();
    out.timeoutSeconds = 60;
    return out;
}

std::string LlamaServerModel::complete(const std::string& prompt, int maxTokens,
                                       std::stop_token stop) {
    // Streamed like a conversation reply: a long prompt on a slow machine keeps the transfer
    // alive with every piece instead of sending nothing until the whole reply is written.
    std::string answer;
    const auto outcome = streamChat(request(baseURL_, {{"user", prompt}}, maxTokens, true),
                                    std::move(stop), serverExited_, [&](std::string piece) {
                                        answer += piece;
                                        return answer.size() < maxCompleteBytes;
                                    });
    if (answer.size() > maxCompleteBytes) {
        answer.resize(maxCompleteBytes);
        answer = sys::lossyUtf8(answer);  // the cut may split a character
    }
    if (!outcome.sawChoice) {
        throw LlamaError::badReply(sys::lossyUtf8(outcome.head));
    }
    return answer;
}

std::shared_ptr<TextConversation> LlamaServerModel::conversation(
    const std::string& system, const std::vector<Exchange>& history, int maxTokens) {
    std::vector<ChatMessage> turns{{"system", system}};
    for (const auto& exchange : history) {
        turns.push_back({"user", exchange.question});
        turns.push_back({"assistant", exchange.answer});
    }
    return std::make_shared<LlamaConversation>(baseURL_, maxTokens, std::move(turns),
                                               serverExited_);
}

void LlamaServerModel::finished() {
    if (onFinished_) {
        onFinished_();
    }
}

LlamaConversation::LlamaConversation(std::string baseURL, int maxTokens,
                                     std::vector<ChatMessage> messages, ServerExited serverExited)
    : baseURL_(std::move(baseURL)),
      maxTokens_(maxTokens),
      serverExited_(std::move(serverExited)),
      messages_(std::move(messages)) {}

std::vector<ChatMessage> LlamaConversation::append(std::string role, std::string content) {
    std::lock_guard guard(lock_);
    messages_.push_back({std::move(role), std::move(content)});
    return messages_;
}

std::vector<ChatMessage> LlamaConversation::messages() const {
    std::lock_guard guard(lock_);
    return messages_;
}

Stream<std::string> LlamaConversation::reply(const std::string& text) {
    auto snapshot = append("user", text);
    auto self = shared_from_this();
    auto request = LlamaServerModel::request(baseURL_, snapshot, maxTokens_, true);
    return Stream<std::string>::spawn(
        [self, request = std::move(request)](Channel<std::string>& out, std::stop_token stop) {
            // A consumer that left stops the transfer; what arrived so far is still its turn.
            self->stream(request, std::move(stop),
                         [&](std::string piece) { return out.send(std::move(piece)); });
        });
}

void LlamaConversation::replyHere(const std::string& text, std::stop_token stop,
                                  const std::function<bool(std::string)>& onPiece) {
    stream(LlamaServerModel::request(baseURL_, append("user", text), maxTokens_, true),
           std::move(stop), onPiece);
}

void LlamaConversation::stream(const HTTPRequest& request, std::stop_token stop,
                               const std::function<bool(std::string)>& onPiece) {
    // A server that ignores the token limit is not read past what the limit allows: the piece
    // that passes it is the last one given, and the turn recorded keeps only what fits.
    const auto limit = Prompts::replyBytes(maxTokens_);
    std::string answer;
    std::size_t received = 0;
    try {
        streamChat(request, std::move(stop), serverExited_, [&](std::string piece) {
            received += piece.size();
            answer += utf8Prefix(piece, limit - answer.size());
            return onPiece(std::move(piece)) && received <= limit;
        });
    } catch (const Cancelled&) {
        append("assistant", answer);
        throw;
    }
    append("assistant", answer);
}

}  // namespace kovari
