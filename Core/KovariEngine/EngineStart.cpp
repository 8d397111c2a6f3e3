#include "KovariEngine/EngineStart.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "KovariEngine/InfraAnswerEngine.hpp"
#include "KovariEngine/LlamaEmbedder.hpp"
#include "KovariEngine/LlamaError.hpp"
#include "KovariEngine/LlamaServerModel.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Parallel.hpp"
#include "KovariKit/Prompts.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "KovariKnowledge/VectorIndex.hpp"
#include "KovariWorkspace/SafeFile.hpp"
#include "System/Files.hpp"

namespace kovari {

namespace {

std::string fileName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::shared_ptr<LlamaServer> registered(ServerList& servers, LlamaServer::Options options) {
    auto server = std::make_shared<LlamaServer>(std::move(options));
    servers.add(server);
    return server;
}

// Lets a client tell a server that has exited (or was stopped) from one it could not reach.
ServerExited exitedCheck(const std::shared_ptr<LlamaServer>& server) {
    return [weak = std::weak_ptr<LlamaServer>(server)] {
        const auto held = weak.lock();
        return !held || !held->isRunning();
    };
}

// Asks the embedder for one vector and compares its width with the knowledge base's vectors:
// a mismatch would silently turn dense search off for every answer, so it is said once here.
std::optional<std::string> widthMismatch(const LlamaEmbedder& embedder, const KnowledgeBase& kb,
                                         std::stop_token stop) {
    if (!kb.hasVectors()) {
        return std::nullopt;
    }
    const auto width = static_cast<std::int64_t>(embedder.vector("kovari", std::move(stop)).size());
    const auto expected = kb.vectors()->dim();
    if (width == expected) {
        return std::nullopt;
    }
    return "임베딩 모델의 벡터 길이(" + std::to_string(width) + ")가 지식베이스의 벡터 길이(" +
           std::to_string(expected) + ")와 달라서 의미 검색 없이 답해요.";
}

// Starts a server that stopped on its own again, saying so first; see LlamaServer::revive.
std::string revived(LlamaServer& server, const std::function<void(const std::string&)>& progress,
                    std::stop_token stop) {
    return server.revive(serverStartSeconds, std::move(stop), [&] {
        std::fprintf(stderr, "llama-server가 멈춰서 다시 시작해요\n");
        progress(restartingText);
    });
}

// The embedding server's current address for each text: a restart moves it to another port.
EmbedFunction embedThrough(const std::shared_ptr<LlamaServer>& server) {
    return [weak = std::weak_ptr<LlamaServer>(server), exited = exitedCheck(server)](
               const std::string& text, std::stop_token stop) {
        const auto held = weak.lock();
        const auto url = held ? held->url() : std::nullopt;
        if (!url) {
            throw LlamaError::stopped();
        }
        return LlamaEmbedder(*url, exited).vector(text, std::move(stop));
    };
}

// Before an answer that searches by meaning: the embedding server, started again once when it
// stopped on its own. One that cannot come back costs the answer its dense search only (as without
// an embedding model), not the answer itself: full-text search still finds the sources.
void reviveEmbedder(const std::weak_ptr<LlamaServer>& weak,
                    const std::function<void(const std::string&)>& progress, std::stop_token stop) {
    const auto server = weak.lock();
    if (!server) {
        return;
    }
    try {
        revived(*server, progress, std::move(stop));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {  // a LlamaError, or a system error at its launch
        std::fprintf(stderr, "임베딩 llama-server를 다시 시작하지 못했어요: %s\n", error.what());
        progress(embedderDownText);
    }
}

}  // namespace

std::optional<int> wholeNumber(const std::string& text) {
    std::size_t digitsFrom = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        digitsFrom = 1;
    }
    if (digitsFrom == text.size()) {
        return std::nullopt;
    }
    for (std::size_t i = digitsFrom; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    int value = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// SOURCE.json names a model's origin in a few dozen bytes.
constexpr std::size_t maxSourceBytes = 64 * 1024;

std::optional<std::string> sourceOf(const std::string& modelPath) {
    const auto source = std::filesystem::path(modelPath).parent_path() / "SOURCE.json";
    // Opened without blocking and only when it is a regular file: a named pipe in its place
    // would otherwise hang the start for good.
    const auto text = workspace::readCapped(source.string(), maxSourceBytes);
    if (!text) {
        return std::nullopt;
    }
    const auto object = nlohmann::json::parse(*text, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto repo = object.find("repo");
    const auto revision = object.find("revision");
    if (repo == object.end() || revision == object.end() || !repo->is_string() ||
        !revision->is_string()) {
        return std::nullopt;
    }
    return repo->get<std::string>() + "@" + revision->get<std::string>();
}

namespace {

// A system prompt is sent with every request; one past this size could never fit a context.
constexpr std::size_t maxSystemPromptBytes = 1024 * 1024;

// Why `--system-file` could not be read: in Korean for the kinds of entry it refuses and the
// size it caps; as the C library words it for the rest (a missing file, no permission).
std::string systemFileError(const std::string& file, int error) {
    if (error == EINVAL || error == EISDIR) {
        return file + ": 시스템 프롬프트는 보통 파일이어야 해요(폴더, 파이프, 장치는 읽지 않아요)";
    }
    if (error == EFBIG) {
        return file + ": 시스템 프롬프트 파일이 너무 커요(최대 " +
               std::to_string(maxSystemPromptBytes) + "바이트)";
    }
    return std::system_error(error, std::generic_category(), file).what();
}

}  // namespace

std::string systemPrompt(const CommandOptions& options) {
    const auto file = options.one("system-file");
    if (!file) {
        return std::string(Prompts::system);
    }
    if (!options.one("prompt-version")) {
        throw CommandFailure("--system-file needs --prompt-version");
    }
    // Read only when it is a regular file, opened without waiting: a FIFO named here would
    // otherwise hold the start until something wrote to it.
    auto read = sys::readSmallFile(*file, maxSystemPromptBytes);
    if (!read) throw CommandFailure(systemFileError(*file, read.error()));
    const std::string& text = *read;
    // Refused here, at start: otherwise every answer would fail later on the prompt's bytes.
    if (!sys::isValidUtf8(text)) {
        throw CommandFailure(*file + ": not UTF-8 text");
    }
    return text;
}

EngineStart startEngine(const CommandOptions& options, ServerList& servers,
                        std::optional<int> defaultGpuLayers, std::stop_token stop) {
    const auto model = options.need("model");
    std::optional<int> gpuLayers = defaultGpuLayers;
    if (const auto ngl = options.one("ngl")) {
        gpuLayers = *ngl == "auto"                  ? std::nullopt
                    : wholeNumber(*ngl).has_value() ? wholeNumber(*ngl)
                                                    : defaultGpuLayers;
    }
    const auto ctxValue = options.one("ctx");
    const int contextTokens =
        ctxValue ? wholeNumber(*ctxValue).value_or(defaultContextTokens) : defaultContextTokens;

    // The knowledge base opens first (a few milliseconds), so that its index loads while the
    // servers start; a failure to open is reported only once they have started.
    const auto knowledge = options.one("knowledge");
    std::shared_ptr<KnowledgeBase> kb;
    std::exception_ptr kbFailure;
    if (knowledge && std::filesystem::exists(*knowledge + "/infra.sqlite")) {
        try {
            kb = KnowledgeBase::shared(*knowledge);
        } catch (...) {
            kbFailure = std::current_exception();
        }
    }

    // Said before the line that a server starts: a model that is not there starts nothing.
    requireModelFile(model);
    auto textServer =
        registered(servers, {model, std::nullopt, contextTokens, gpuLayers, false, {}});
    const auto bge = options.one("bge");
    std::shared_ptr<LlamaServer> embedServer;
    // The embedding server's start on a thread of its own, so that two servers load their models
    // at once.
    std::optional<parallel::Aside<std::string>> embedStart;
    if (bge) {
        embedServer =
            registered(servers, {*bge, std::nullopt, defaultContextTokens, gpuLayers, true, {}});
    }
    std::fprintf(stderr, "llama-server를 시작해요: %s\n", model.c_str());
    // Both servers start at once. The text server's failure comes first, as when they started one
    // after the other: it ends the embedding server's start (leaving `embedStart` stops and joins
    // it), and that start's own failure is said only after the text server has started.
    if (embedServer) {
        embedStart.emplace(
            [embedServer](std::stop_token ended) {
                return embedServer->start(serverStartSeconds, std::move(ended));
            },
            stop);
    }
    textServer->start(serverStartSeconds, stop);

    EngineStart result;
    result.info["modelFile"] = fileName(model);
    result.info["ngl"] = gpuLayers ? std::to_string(*gpuLayers) : "auto";
    if (auto revision = sourceOf(model)) {
        result.info["modelRevision"] = *revision;
    }

    EmbedFunction embed;
    std::optional<LlamaEmbedder> embedder;
    if (bge) {
        embedder.emplace(embedStart->get(), exitedCheck(embedServer));
        embed = embedThrough(embedServer);
        result.info["embedder"] = fileName(*bge);
        if (auto revision = sourceOf(*bge)) {
            result.info["embedderRevision"] = *revision;
        }
    }

    if (kbFailure) {
        std::rethrow_exception(kbFailure);
    }
    if (kb) {
        result.info["kbVersion"] = kb->built();
        if (embedder) {
            if (auto mismatch = widthMismatch(*embedder, *kb, stop)) {
                std::fprintf(stderr, "%s\n", mismatch->c_str());
                result.info["denseSearch"] = "off";
                result.info["notice"] = *mismatch;
                embed = nullptr;
            } else if (kb->hasVectors()) {
                result.info["denseSearch"] = "on";
            }
        }
    }

    auto engine = std::make_shared<InfraAnswerEngine>();
    engine->knowledgeFolder = knowledge;
    engine->embed = std::move(embed);
    engine->system = systemPrompt(options);
    // Only an embedder the answers use (dense search on) is started again: one turned off at start,
    // or without a knowledge base to search, stays as it is.
    const auto dense = result.info.find("denseSearch");
    const auto usedEmbedder =
        dense != result.info.end() && dense->second == "on" ? embedServer : nullptr;
    engine->load = [weak = std::weak_ptr<LlamaServer>(textServer), exited = exitedCheck(textServer),
                    embedding = std::weak_ptr<LlamaServer>(usedEmbedder)](
                       const std::function<void(const std::string&)>& progress,
                       std::stop_token stop) {
        const auto server = weak.lock();
        if (!server) {
            throw LlamaError::stopped();
        }
        // A server that crashed since the last answer is started again once, here.
        const auto url = revived(*server, progress, stop);
        reviveEmbedder(embedding, progress, std::move(stop));
        return std::make_shared<LlamaServerModel>(url, std::function<void()>(), exited);
    };
    result.engine = std::move(engine);
    return result;
}

}  // namespace kovari
