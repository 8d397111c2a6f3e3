// LlamaEmbedder: one text to a unit-length float vector through the embedding llama-server.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "KovariEngine/LlamaError.hpp"

namespace kovari {

// Immutable; vector may run on several threads at once.
struct LlamaEmbedder {
    static constexpr std::size_t maxTokens = 384;

    explicit LlamaEmbedder(std::string url, ServerExited exited = {})
        : baseURL(std::move(url)), serverExited(std::move(exited)) {}

    std::string baseURL;
    // May be empty; tells a failed transfer to a server that has gone from one not reached.
    ServerExited serverExited;

    // Tokenises, keeps the first 383 tokens and the last one of a longer text, embeds and
    // normalises. Throws LlamaError (badReply "zero vector" for a vector without a finite, positive
    // norm).
    std::vector<float> vector(const std::string& text, std::stop_token stop = {}) const;
};

}  // namespace kovari
