#include "KovariEngine/LlamaError.hpp"

#include <sys/wait.h>

#include <chrono>

#include "KovariEngine/HTTPStream.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKit/Text.hpp"
#include "System/HttpClient.hpp"
#include "System/StopWait.hpp"

namespace kovari {

namespace {

// How a server that left no log ended, from its wait status.
std::string exitNote(int waitStatus) {
    if (waitStatus >= 0 && WIFEXITED(waitStatus)) {
        return "(종료 코드 " + std::to_string(WEXITSTATUS(waitStatus)) + "). 남긴 기록이 없어요.";
    }
    if (waitStatus >= 0 && WIFSIGNALED(waitStatus)) {
        return "(신호 " + std::to_string(WTERMSIG(waitStatus)) + "). 남긴 기록이 없어요.";
    }
    return ". 남긴 기록이 없어요.";
}

std::string transferText(int why) {
    switch (why) {
        case LlamaError::refused:
            return "llama-server에 연결하지 못했어요.";
        case LlamaError::silent:
            return "llama-server가 너무 오래 아무 답도 보내지 않아서 기다리기를 그만뒀어요.";
        default:
            return "llama-server와의 연결이 끊겼어요.";
    }
}

// How long a server that stopped accepting connections is watched for its exit, and how often it
// is looked at meanwhile (a stop ends the wait at once).
constexpr auto serverExitWait = std::chrono::seconds(2);
constexpr auto serverExitLook = std::chrono::milliseconds(100);

std::string boundText(int bound, const std::string& limit) {
    switch (bound) {
        case LlamaError::lineBound:
            return "llama-server가 답 하나에 너무 많은 줄을 보내서 읽기를 그만뒀어요(한도 " +
                   limit + "줄).";
        case LlamaError::byteBound:
            return "llama-server가 답 하나에 너무 많은 데이터를 보내서 읽기를 그만뒀어요(한도 " +
                   limit + "바이트).";
        default:
            return "llama-server가 " + limit +
                   "초 동안 답의 글을 보내지 않아서 기다리기를 그만뒀어요.";
    }
}

constexpr const char* unreadableText =
    "llama-server가 모델 파일을 읽지 못했어요(손상되었거나 GGUF 모델이 아닌 파일): ";

std::string describe(LlamaError::Kind kind, int status, const std::string& payload) {
    switch (kind) {
        case LlamaError::Kind::modelMissing:
            return "모델 파일을 찾지 못했어요: " + payload;
        case LlamaError::Kind::modelNotFile:
            return (status == 1 ? "모델로 지정한 경로가 파일이 아니라 폴더예요: "
                                : "모델로 지정한 경로가 보통 파일이 아니에요: ") +
                   payload + ". GGUF 모델 파일을 지정해 주세요.";
        case LlamaError::Kind::http:
            return "llama-server가 오류를 돌려줬어요(" + std::to_string(status) +
                   "): " + firstCharacters(payload, 300);
        case LlamaError::Kind::exited: {
            const auto end = lastLines(payload, 600);
            if (end.empty()) {
                return "llama-server가 멈췄어요" + exitNote(status);
            }
            // The server's own words for a model file it could not load (a damaged, cut-off or
            // not-GGUF file); other exits keep the plain message.
            return LlamaError::logNamesModelFault(payload) ? unreadableText + end
                                                           : "llama-server가 멈췄어요: " + end;
        }
        case LlamaError::Kind::unreadableModel:
            return unreadableText + lastLines(payload, 600);
        case LlamaError::Kind::startTimeout:
            return "llama-server가 제때 준비되지 않았어요: " + lastLines(payload, 600);
        case LlamaError::Kind::badReply:
            return "llama-server의 답을 읽지 못했어요: " + firstCharacters(payload, 300);
        case LlamaError::Kind::noExecutable:
            // Where it is looked for, since nothing installs it along with the Core.
            return "llama.cpp(llama-server)를 찾지 못했어요. 환경 변수 LLAMA_SERVER에 그 경로를 "
                   "적거나 PATH에 있는 폴더에 두어 주세요.";
        case LlamaError::Kind::unreachable:
            return transferText(status);
        case LlamaError::Kind::stopped:
            return "llama-server가 멈췄어요. 엔진을 다시 시작해 주세요.";
        case LlamaError::Kind::endlessReply:
            return boundText(status, payload);
    }
    return {};
}

}  // namespace

LlamaError::LlamaError(Kind kind, int status, std::string payload)
    : std::runtime_error(describe(kind, status, payload)),
      kind_(kind),
      status_(status),
      payload_(std::move(payload)) {}

bool LlamaError::serverDown() const {
    switch (kind_) {
        case Kind::stopped:
        case Kind::exited:
        case Kind::startTimeout:
        case Kind::noExecutable:
        case Kind::modelMissing:
        case Kind::modelNotFile:
        case Kind::unreadableModel:
            return true;
        default:
            return false;
    }
}

bool LlamaError::logNamesModelFault(const std::string& log) {
    // Its last lines can be lost at its exit (its log is written by a thread of its own), so the
    // GGUF reader's earlier complaint counts too.
    return log.find("failed to load model") != std::string::npos ||
           log.find("gguf_init_from_") != std::string::npos;
}

LlamaError LlamaError::modelMissing(std::string path) {
    return {Kind::modelMissing, 0, std::move(path)};
}
LlamaError LlamaError::modelNotFile(std::string path, bool folder) {
    return {Kind::modelNotFile, folder ? 1 : 0, std::move(path)};
}
LlamaError LlamaError::http(int status, std::string body) {
    return {Kind::http, status, std::move(body)};
}
LlamaError LlamaError::exited(std::string log, int waitStatus) {
    return {Kind::exited, waitStatus, std::move(log)};
}
LlamaError LlamaError::unreadableModel(std::string log, const std::string& fault, int waitStatus) {
    const auto end = pyRStrip(log, " \t\r\n");
    return {Kind::unreadableModel, waitStatus, end.empty() ? fault : end + "\n" + fault};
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
LlamaError LlamaError::unreachable(Transfer why, std::string detail) {
    return {Kind::unreachable, why, std::move(detail)};
}
LlamaError LlamaError::stopped() {
    return {Kind::stopped, 0, {}};
}
LlamaError LlamaError::endlessReply(ReplyBound bound, std::size_t limit) {
    return {Kind::endlessReply, bound, std::to_string(limit)};
}

LlamaError transferError(const HTTPFailure& failure, const std::string& url,
                         const ServerExited& serverExited, std::stop_token stop) {
    // A transfer that failed as it was stopped is a stop.
    throwIfCancelled(stop);
    const auto why = failure.end() == sys::HttpEnd::refused    ? LlamaError::refused
                     : failure.end() == sys::HttpEnd::timedOut ? LlamaError::silent
                                                               : LlamaError::broken;
    if (!serverExited) {
        return LlamaError::unreachable(why, failure.what());
    }
    if (serverExited()) {
        return LlamaError::stopped();
    }
    // A silent server has not crashed: its connection stayed open. A running server accepts
    // connections; a crashing one may close a connection a moment before its listening socket,
    // but is seen gone a look later. So a server that answers twice, a look apart, is running
    // and the failure is told then; one that does not is watched for its exit.
    const auto port = why == LlamaError::silent ? std::nullopt : loopbackPort(url);
    const auto deadline = std::chrono::steady_clock::now() + serverExitWait;
    for (int answers = 0; why != LlamaError::silent;) {
        answers = port && loopbackPortAnswers(*port) ? answers + 1 : 0;
        if (answers == 2 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        if (!sys::sleepFor(serverExitLook, stop)) {
            throw Cancelled();
        }
        if (serverExited()) {
            return LlamaError::stopped();
        }
    }
    return LlamaError::unreachable(why, failure.what());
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

std::string lastLines(const std::string& log, std::size_t count) {
    const std::string trimmed = pyRStrip(log, " \t\r\n");
    std::string end = lastCharacters(trimmed, count);
    if (end.size() < trimmed.size()) {
        // The window began mid-line: start at the next line when there is one.
        if (const auto lineFeed = end.find('\n'); lineFeed != std::string::npos) {
            end.erase(0, lineFeed + 1);
        }
    }
    return end;
}

}  // namespace kovari
