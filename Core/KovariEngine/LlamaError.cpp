#include "KovariEngine/LlamaError.hpp"

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

std::string describe(LlamaError::Kind kind, int status, const std::string& payload) {
    switch (kind) {
        case LlamaError::Kind::modelMissing:
            return "모델 파일을 찾지 못했어요: " + payload;
        case LlamaError::Kind::http:
            return "llama-server가 오류를 돌려줬어요(" + std::to_string(status) +
                   "): " + firstCharacters(payload, 300);
        case LlamaError::Kind::exited:
            return "llama-server가 멈췄어요: " + lastCharacters(payload, 600);
        case LlamaError::Kind::startTimeout:
            return "llama-server가 제때 준비되지 않았어요: " + lastCharacters(payload, 600);
        case LlamaError::Kind::badReply:
            return "llama-server의 답을 읽지 못했어요: " + firstCharacters(payload, 300);
        case LlamaError::Kind::noExecutable:
            // Where it is looked for, since nothing installs it along with the Core.
            return "llama.cpp(llama-server)를 찾지 못했어요. 환경 변수 LLAMA_SERVER에 그 경로를 "
                   "적거나 PATH에 있는 폴더에 두어 주세요.";
    }
    return {};
}

}  // namespace

LlamaError::LlamaError(Kind kind, int status, std::string payload)
    : std::runtime_error(describe(kind, status, payload)),
      kind_(kind),
      status_(status),
      payload_(std::move(payload)) {}

LlamaError LlamaError::modelMissing(std::string path) {
    return {Kind::modelMissing, 0, std::move(path)};
}
LlamaError LlamaError::http(int status, std::string body) {
    return {Kind::http, status, std::move(body)};
}
LlamaError LlamaError::exited(std::string log) {
    return {Kind::exited, 0, std::move(log)};
}
LlamaError LlamaError::startTimeout(std::string log) {
    return {Kind::startTimeout, 0, std::move(log)};
}
LlamaError LlamaError::badReply(std::string text) {
    return {Kind::badReply, 0, std::move(text)};
}
LlamaError LlamaError::noExecutable() {
    return {Kind::noExecutable, 0, {}};
}

std::string firstCharacters(const std::string& text, std::size_t count) {
    const auto clusters = graphemes(text);
    if (clusters.size() <= count) {
        return text;
    }
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += clusters[i];
    }
    return out;
}

std::string lastCharacters(const std::string& text, std::size_t count) {
    const auto clusters = graphemes(text);
    if (clusters.size() <= count) {
        return text;
    }
    std::string out;
    for (std::size_t i = clusters.size() - count; i < clusters.size(); ++i) {
        out += clusters[i];
    }
    return out;
}

}  // namespace kovari
