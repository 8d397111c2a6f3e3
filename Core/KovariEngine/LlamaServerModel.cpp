#include "KovariEngine/LlamaServerModel.hpp"

#include <nlohmann/json.hpp>

#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/ServerSentEvents.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

using nlohmann::json;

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

// The non-empty content of one streamed event, or empty for an event to skip. Throws badReply.
std::string deltaContent(const std::string& payload) {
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
        return {};
    }
    const auto delta = choice->find("delta");
    if (delta == choice->end() || !delta->is_object()) {
        return {};
    }
    const auto content = delta->find("content");
    return content != delta->end() && content->is_string() ? content->get<std::string>()
                                                           : std::string();
}

}  // namespace

LlamaServerModel::LlamaServerModel(std::string baseURL, std::function<void()> onFinished)
    : baseURL_(std::move(baseURL)), onFinished_(std::move(onFinished)) {}

HTTPRequest LlamaServerModel::request(const std::string& baseURL,
                                      const std::vector<ChatMessage>& messages, int maxTokens,
                                      bool stream) {
    json turns = json::array();
    for (const auto& message : messages) {
        turns.push_back({{"content", message.content}, {"role", message.role}});
    }
    // nlohmann's object keeps its keys sorted, which is the order the body is written in.
    const json body{
        {"cache_prompt", true},    {"chat_template_kwargs", {{"enable_thinking", false}}},
        {"max_tokens", maxTokens}, {"messages", turns},
        {"stream", stream},        {"temperature", 0}};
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
    const auto body =
        HTTPStream::data(request(baseURL_, {{"user", prompt}}, maxTokens, false), std::move(stop));
    const json reply = json::parse(body, nullptr, false);
    const json* choice = reply.is_discarded() ? nullptr : firstChoice(reply);
    const auto message = choice ? choice->find("message") : json::const_iterator();
    if (choice == nullptr || message == choice->end() || !message->is_object()) {
        throw LlamaError::badReply(sanitizeUtf8(body));
    }
    const auto content = message->find("content");
    return content != message->end() && content->is_string() ? content->get<std::string>()
                                                             : std::string();
}

std::shared_ptr<TextConversation> LlamaServerModel::conversation(
    const std::string& system, const std::vector<Exchange>& history, int maxTokens) {
    std::vector<ChatMessage> turns{{"system", system}};
    for (const auto& exchange : history) {
        turns.push_back({"user", exchange.question});
        turns.push_back({"assistant", exchange.answer});
    }
    return std::make_shared<LlamaConversation>(baseURL_, maxTokens, std::move(turns));
}

void LlamaServerModel::finished() {
    if (onFinished_) {
        onFinished_();
    }
}

LlamaConversation::LlamaConversation(std::string baseURL, int maxTokens,
                                     std::vector<ChatMessage> messages)
    : baseURL_(std::move(baseURL)), maxTokens_(maxTokens), messages_(std::move(messages)) {}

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
            ServerSentEvents events;
            std::string answer;
            try {
                HTTPStream::perform(request, stop, [&](std::string_view chunk) {
                    for (const auto& payload : events.feed(chunk)) {
                        if (payload == "[DONE]") {
                            return false;
                        }
                        auto piece = deltaContent(payload);
                        if (piece.empty()) {
                            continue;
                        }
                        answer += piece;
                        // A consumer that left stops the transfer; what arrived so far is still its
                        // turn.
                        if (!out.send(std::move(piece))) {
                            return false;
                        }
                    }
                    return true;
                });
            } catch (const Cancelled&) {
                self->append("assistant", answer);
                throw;
            }
            self->append("assistant", answer);
        });
}

}  // namespace kovari
