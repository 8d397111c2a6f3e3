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

// What one reply may cost (see LlamaServerModel::replyLines).
struct ReplyBounds {
    std::size_t lines;
    std::size_t bytes;
    std::chrono::milliseconds textWait;
};

ReplyBounds boundsFor(int maxTokens, std::chrono::milliseconds textWait) {
    return {LlamaServerModel::replyLines(maxTokens), LlamaServerModel::replyBodyBytes(maxTokens),
            textWait};
}

// What a reply that held no answer was, for its error: nothing, compressed or other binary
// bytes, or its first characters.
std::string unreadReply(const std::string& head, std::size_t bytes) {
    if (bytes == 0) {
        return "빈 답이에요";
    }
    const auto count = "(" + std::to_string(bytes) + "바이트)";
    if (head.starts_with("\x1f\x8b")) {
        return "압축된 데이터" + count;
    }
    sys::Utf8Validator utf8;  // the head may end inside a character
    utf8.feed(head);
    const bool control = std::any_of(head.begin(), head.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
    });
    if (!utf8.valid() || control) {
        return "글이 아닌 데이터" + count;
    }
    return pyRStrip(head, " \t\r\n");
}

// Sends a streamed chat request and hands every non-empty piece to `onPiece`, which returns false
// to stop reading. A reply that passes `bounds` ends with LlamaError::endlessReply, one without
// any choice (no answer at all) with LlamaError::badReply. Throws LlamaError or Cancelled.
void streamChat(const sys::HttpRequest& request, std::stop_token stop,
                const ServerExited& serverExited, const ReplyBounds& bounds,
                const std::function<bool(std::string)>& onPiece) {
    bool sawChoice = false;
    std::string head;  // the first bytes of the body, for an error message
    std::size_t bytes = 0;
    auto lastText = std::chrono::steady_clock::now();
    ServerSentEvents events;
    try {
        HTTPStream::perform(request, stop, [&](std::string_view chunk) {
            bytes += chunk.size();
            if (bytes > bounds.bytes) {
                throw LlamaError::endlessReply(LlamaError::byteBound, bounds.bytes);
            }
            if (head.size() < LlamaServerModel::keptUnreadBytes) {
                head.append(chunk.substr(
                    0, std::min(chunk.size(), LlamaServerModel::keptUnreadBytes - head.size())));
            }
            const auto payloads = events.feed(chunk);
            if (events.lines() > bounds.lines) {
                throw LlamaError::endlessReply(LlamaError::lineBound, bounds.lines);
            }
            const auto now = std::chrono::steady_clock::now();
            for (const auto& payload : payloads) {
                if (payload == "[DONE]") {
                    return false;
                }
                auto piece = deltaContent(payload);
                sawChoice = sawChoice || piece.has_value();
                if (piece && !piece->empty()) {
                    lastText = now;
                    if (!onPiece(std::move(*piece))) {
                        return false;
                    }
                }
            }
            if (now - lastText > bounds.textWait) {
                const auto seconds =
                    std::chrono::ceil<std::chrono::seconds>(bounds.textWait).count();
                throw LlamaError::endlessReply(LlamaError::textWaitBound,
                                               static_cast<std::size_t>(seconds));
            }
            return true;
        });
    } catch (const HTTPFailure& failure) {
        throw transferError(failure, request.url, serverExited, stop);
    }
    if (!sawChoice) {
        throw LlamaError::badReply(unreadReply(head, bytes));
    }
}

}  // namespace

LlamaServerModel::LlamaServerModel(std::string baseURL, std::function<void()> onFinished,
                                   ServerExited serverExited, std::chrono::milliseconds textWait)
    : baseURL_(std::move(baseURL)),
      onFinished_(std::move(onFinished)),
      serverExited_(std::move(serverExited)),
      textWait_(textWait) {}

sys::HttpRequest LlamaServerModel::request(const std::string& baseURL,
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
    sys::HttpRequest out;
    out.method = "POST";
    out.url = baseURL + "/v1/chat/completions";
    out.headers = {"Content-Type: application/json"};
    out.body = body.dump();
    return out;
}

std::string LlamaServerModel::complete(const std::string& prompt, int maxTokens,
                                       std::stop_token stop) {
    // Streamed like a conversation reply: a long prompt on a slow machine keeps the transfer
    // alive with every piece instead of sending nothing until the whole reply is written.
    std::string answer;
    streamChat(request(baseURL_, {{"user", prompt}}, maxTokens, true), std::move(stop),
               serverExited_, boundsFor(maxTokens, textWait_), [&](std::string piece) {
                   answer += piece;
                   return answer.size() < maxCompleteBytes;
               });
    if (answer.size() > maxCompleteBytes) {
        answer.resize(maxCompleteBytes);
        answer = sys::lossyUtf8(answer);  // the cut may split a character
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
    return std::make_shared<LlamaConversation>(baseURL_, maxTokens, std::move(turns), serverExited_,
                                               textWait_);
}

void LlamaServerModel::finished() {
    if (onFinished_) {
        onFinished_();
    }
}

LlamaConversation::LlamaConversation(std::string baseURL, int maxTokens,
                                     std::vector<ChatMessage> messages, ServerExited serverExited,
                                     std::chrono::milliseconds textWait)
    : baseURL_(std::move(baseURL)),
      maxTokens_(maxTokens),
      serverExited_(std::move(serverExited)),
      textWait_(textWait),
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

void LlamaConversation::stream(const sys::HttpRequest& request, std::stop_token stop,
                               const std::function<bool(std::string)>& onPiece) {
    // A server that ignores the token limit is not read past what the limit allows: the piece
    // that passes it is the last one given, and the turn recorded keeps only what fits.
    const auto limit = Prompts::replyBytes(maxTokens_);
    std::string answer;
    std::size_t received = 0;
    try {
        streamChat(request, std::move(stop), serverExited_, boundsFor(maxTokens_, textWait_),
                   [&](std::string piece) {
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
