// startEngine: options to llama-server children, an optional knowledge base and a ready answer
// engine.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "KovariEngine/CommandOptions.hpp"
#include "KovariEngine/ServerList.hpp"
#include "KovariKit/AnswerEngine.hpp"

namespace kovari {

struct EngineStart {
    std::shared_ptr<AnswerEngine> engine;
    // modelFile, ngl, and modelRevision, embedder, embedderRevision, kbVersion when known; with
    // --bge and a knowledge base that has vectors, denseSearch ("on", or "off" with a Korean
    // notice when the embedder's width differs from the knowledge base's). All texts.
    std::map<std::string, std::string> info;
};

inline constexpr int defaultContextTokens = 20480;
inline constexpr double serverStartSeconds = 900;
// The load stage's text while a text server that stopped on its own is started again.
inline constexpr const char* restartingText = "llama-server가 멈춰서 다시 시작하고 있어요";
// The load stage's text when the embedding server could not be started again: the answer goes on
// with full-text search only.
inline constexpr const char* embedderDownText =
    "임베딩 llama-server를 다시 시작하지 못해서 의미 검색 없이 답해요";

// The options startEngine reads (without "--").
inline const std::set<std::string>& engineOptionNames() {
    static const std::set<std::string> names{"model", "bge",         "knowledge",     "ngl",
                                             "ctx",   "system-file", "prompt-version"};
    return names;
}

// Starts the text server (and the embedding server with --bge, at the same time), registering each
// in `servers` before it starts; never stops a server that started. `defaultGpuLayers` is used when
// --ngl is absent or unreadable. `stop` ends a start that still waits for its servers (throws
// Cancelled); a server that did start stays registered, for the caller to stop. The text server's
// failure is thrown before the embedding server's (whose start it ends), that before a knowledge
// base's.
EngineStart startEngine(const CommandOptions& options, ServerList& servers,
                        std::optional<int> defaultGpuLayers, std::stop_token stop = {});

// A strict decimal whole number: optional sign, digits, nothing else, within int range.
std::optional<int> wholeNumber(const std::string& text);

// "repo@revision" from SOURCE.json beside the model file; none when missing or malformed.
std::optional<std::string> sourceOf(const std::string& modelPath);

// The system prompt: the built-in one, or --system-file (which needs --prompt-version) read as it
// is.
std::string systemPrompt(const CommandOptions& options);

}  // namespace kovari
