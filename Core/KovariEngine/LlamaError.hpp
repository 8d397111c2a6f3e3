// LlamaError: the error of the llama-server client, with the Korean messages the user sees.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace kovari {

class HTTPFailure;

class LlamaError : public std::runtime_error {
public:
    enum class Kind {
        modelMissing,
        http,
        exited,
        startTimeout,
        badReply,
        noExecutable,
        unreachable,
        stopped,
        unreadableModel,
        endlessReply,
        modelNotFile,
    };
    // Why a transfer failed below HTTP (the status of an `unreachable` error).
    enum Transfer { refused = 1, silent = 2, broken = 3 };
    // Which bound of one reply was passed (the status of an `endlessReply` error).
    enum ReplyBound { lineBound = 1, byteBound = 2, textWaitBound = 3 };

    static LlamaError modelMissing(std::string path);
    // The model path names a folder (`folder`) or another entry that is not a regular file.
    static LlamaError modelNotFile(std::string path, bool folder);
    static LlamaError http(int status, std::string body);  // status 0: no HTTP response
    // `waitStatus` as waitpid gave it, -1 when unknown; shown only when the log is empty. A log
    // that tells of a model that failed to load is shown as such.
    static LlamaError exited(std::string log, int waitStatus = -1);
    // The server exited at start without saying why where its log could be read, and the model
    // file itself is not a whole GGUF file: `fault` says why (see ggufFault).
    static LlamaError unreadableModel(std::string log, const std::string& fault,
                                      int waitStatus = -1);
    static LlamaError startTimeout(std::string log);
    static LlamaError badReply(std::string text);
    static LlamaError noExecutable();
    // The server could not be reached or went silent; `detail` is libcurl's own text (kept for
    // diagnosis, not shown).
    static LlamaError unreachable(Transfer why, std::string detail);
    // The server process has exited since it started.
    static LlamaError stopped();
    // A reply passed one of its bounds (see LlamaServerModel::replyLines): `limit` is the bound's
    // value (lines, bytes or seconds).
    static LlamaError endlessReply(ReplyBound bound, std::size_t limit);

    // True when a server's log tells of a model file it could not load.
    static bool logNamesModelFault(const std::string& log);

    Kind kind() const { return kind_; }
    // True when no server runs after this error (it exited, or could not be started again): the
    // engine is down until a start succeeds.
    bool serverDown() const;
    int status() const { return status_; }
    // The payload text: the path, body, log end or reply as given (empty for noExecutable).
    const std::string& payload() const { return payload_; }
    // The user-facing message (also what()).
    std::string errorDescription() const { return what(); }

    bool operator==(const LlamaError& other) const {
        return kind_ == other.kind_ && status_ == other.status_ && payload_ == other.payload_;
    }

private:
    LlamaError(Kind kind, int status, std::string payload);

    Kind kind_;
    int status_;
    std::string payload_;
};

// True once the server process a client talks to has exited; empty when the client cannot tell.
using ServerExited = std::function<bool()>;

// The error a client shows for a failure below HTTP of a request to `url`: `stopped` when the
// server process has exited, else `unreachable`. A server that no longer accepts connections may
// be dying (a crash closes its connections a moment before it can be seen gone), so it gets up to
// serverExitWait to be seen gone; one that still accepts them is running, and the failure is told
// at once. Throws Cancelled when `stop` is requested before or during that wait.
LlamaError transferError(const HTTPFailure& failure, const std::string& url,
                         const ServerExited& serverExited, std::stop_token stop = {});

// The first / last `count` characters as the user sees them (grapheme clusters).
std::string firstCharacters(const std::string& text, std::size_t count);
std::string lastCharacters(const std::string& text, std::size_t count);
// The last `count` characters of a log, begun at a line start when the window holds one, without
// trailing white space.
std::string lastLines(const std::string& log, std::size_t count);

}  // namespace kovari
