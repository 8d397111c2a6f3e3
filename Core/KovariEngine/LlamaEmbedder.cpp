/*
 * Turns a text into a unit-length vector with two blocking requests to a llama-server: one gets
 * the tokens, the next sends them back, shortened if need be, to be embedded. Both go through one
 * helper that turns transfer failures and replies that are not JSON objects into errors. No state
 * is kept between calls.
 */
#include "KovariEngine/LlamaEmbedder.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "KovariEngine/HTTPStream.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

namespace kovari {

namespace {

using nlohmann::json;

json post(const LlamaEmbedder& embedder, const std::string& path, const json& body,
          std::stop_token stop) {
    sys::HttpRequest request;
    request.method = "POST";
    request.url = embedder.baseURL + "/" + path;
    request.headers = {"Content-Type: application/json"};
    request.body = body.dump();
    std::string reply;
    try {
        reply = HTTPStream::data(request, stop);
    } catch (const HTTPFailure& failure) {
        throw transferError(failure, request.url, embedder.serverExited, stop);
    }
    // With exceptions off, a malformed reply parses to a discarded value, so it ends in badReply
    // like valid JSON that is not an object.
    json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw LlamaError::badReply(sys::lossyUtf8(reply));
    }
    return parsed;
}

// One non-integer entry rejects the whole list; the caller then sends an empty token list instead
// of failing here.
std::vector<json> integerTokens(const json& reply) {
    const auto tokens = reply.find("tokens");
    if (tokens == reply.end() || !tokens->is_array()) {
        return {};
    }
    for (const auto& token : *tokens) {
        if (!token.is_number_integer()) {
            return {};
        }
    }
    return tokens->get<std::vector<json>>();
}

}  // namespace

std::vector<float> LlamaEmbedder::vector(const std::string& text, std::stop_token stop) const {
    auto tokens =
        integerTokens(post(*this, "tokenize", {{"content", text}, {"add_special", true}}, stop));
    if (tokens.size() > maxTokens) {
        // Copied before the resize drops it: 500 tokens become the first 383 plus the 500th, 384
        // in all.
        const auto last = tokens.back();
        tokens.resize(maxTokens - 1);
        tokens.push_back(last);
    }
    const auto reply = post(*this, "v1/embeddings", {{"input", json::array({tokens})}}, stop);
    const auto data = reply.find("data");
    const json* embedding = nullptr;
    // Every item must be an object, though only the first is read, as one input was sent.
    if (data != reply.end() && data->is_array() && !data->empty() &&
        std::all_of(data->begin(), data->end(),
                    [](const json& item) { return item.is_object(); })) {
        const auto found = (*data)[0].find("embedding");
        if (found != (*data)[0].end() && found->is_array()) {
            embedding = &*found;
        }
    }
    if (embedding == nullptr) {
        throw LlamaError::badReply(
            firstCharacters(reply.dump(-1, ' ', false, json::error_handler_t::replace), 300));
    }
    std::vector<float> values;
    values.reserve(embedding->size());
    float sum = 0;
    for (const auto& element : *embedding) {
        // A non-number counts as 0, which keeps the later values at their positions.
        const float value = element.is_number() ? static_cast<float>(element.get<double>()) : 0.0f;
        values.push_back(value);
        sum += value * value;
    }
    const float norm = std::sqrt(sum);
    // A NaN or infinite norm would turn into a vector of NaNs or zeros: both are errors, like zero.
    if (!(norm > 0) || !std::isfinite(norm)) {
        throw LlamaError::badReply("zero vector");
    }
    // Values 3 and 4 have norm 5 and become 0.6 and 0.8.
    for (auto& value : values) {
        value /= norm;
    }
    return values;
}

}  // namespace kovari
