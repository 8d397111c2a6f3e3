// Serve: the JSON-lines service of `kovari-pc serve` and the builders of its protocol objects.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "KovariEngine/EngineStart.hpp"
#include "KovariKit/Answer.hpp"
#include "KovariKit/Channel.hpp"

namespace kovari {

class ServeOutput;

namespace Serve {

// The event object of one answer event, with its id.
nlohmann::json json(const AnswerEvent& event, const std::string& id);
// The result object of a verdict: "level", its values, "label", "receipt", "needsCopyConfirmation",
// and "unchecked" when part of the code could not be checked.
nlohmann::json result(const VerifyResult& result);
// One entry of the "tools" reply: name, title, and path and version when found along PATH.
nlohmann::json toolInfo(const std::string& name);
// The command line a "start" request stands for: serve [--model P] [--bge P] [--knowledge P] [--ngl
// N] [--ctx N]. Only these keys with the right JSON type reach the options, so a request cannot
// inject any other option.
std::vector<std::string> startArguments(const nlohmann::json& request);

// Requests nest three levels at most (a history of exchanges). Parsing builds every level, so a
// line of nothing but "[" would cost gigabytes: a line whose brackets nest deeper than this is
// refused as no request before it is parsed, and the next line reads as usual.
inline constexpr std::size_t maxRequestDepth = 64;
// A request holds a few dozen values (a question and two exchanges of history); every parsed
// value costs about a hundred bytes, so a line of "[{},{},...]" would build thirty times its own
// size. A line with more opening brackets and commas outside strings than this (each may start
// a value) is refused the same way before it is parsed.
inline constexpr std::size_t maxRequestValues = 4096;
// The request line parsed, or a discarded value when it is no JSON or passes maxRequestDepth or
// maxRequestValues.
nlohmann::json parseRequest(std::string_view line);

// Whether the line is a "stop" request, however it is spelt (escapes included). Only a line whose
// members name "stop" as its op is parsed, so that the readers that must see a stop in a flood of
// other lines (the input's reader, the loop while a start runs) parse no other line.
bool isStopRequest(std::string_view line);

// Ids are a few bytes (the page sends "t1", "t2", ...) and are copied into every event of an
// answer: a request whose id is longer is refused, with the id's first maxIdBytes bytes.
inline constexpr std::size_t maxIdBytes = 256;
// The id as far as it is repeated back: its first maxIdBytes bytes, whole characters only.
std::string boundedId(std::string_view id);
// The id (bounded) of a line that is an "ask", read from its members without parsing the line, as
// the loop reads asks it never served; none for any other line.
std::optional<std::string> askId(std::string_view line);

// Answers written at once, at most; each runs on a thread of its own. An ask past it is refused
// with an error line of its id.
inline constexpr std::size_t maxRunningAsks = 8;
// The string "id" of a line that is refused or dropped without being parsed, read from its first
// maxIdProbeBytes bytes only: white space (and the mark of a line cut for its length) skipped, an
// object whose members up to "id" are well formed, and a string value. None otherwise, also when
// the id is not a string (an ask's answer then carries the empty id, which no sender waits for).
// The id found is bounded as boundedId bounds it.
std::optional<std::string> probeId(std::string_view line);
inline constexpr std::size_t maxIdProbeBytes = 64 * 1024;
// The error line that tells the sender a line was dropped for want of room while the service was
// busy; it carries the line's id when probeId finds one.
nlohmann::json droppedLine(std::string_view line);
// The error line that tells the sender how many more lines of a run of drops were dropped (see
// StdinLines::Dropped): they are not looked into, so it carries no id.
nlohmann::json droppedLines(std::size_t count);
// The error line that tells the sender how many more lines of a run of lines that were no request
// (nor carried an id) got no reply of their own; see NoticeRun.
nlohmann::json refusedLines(std::size_t count);
// Lines of such a run answered one by one before the rest are counted: a sender who sends a few
// bad lines hears of each, a flood of them costs one line out per second.
inline constexpr std::size_t refusalsToldEach = 16;

// What the loop needs from outside, so that tests can run it in-process with their own engine and
// lines.
struct Environment {
    Stream<std::string> lines;            // trimmed, non-empty request lines
    std::shared_ptr<ServeOutput> output;  // where every event line goes
    std::shared_ptr<ServerList> servers;  // the llama-servers started by "start"
    std::function<EngineStart(const CommandOptions&, ServerList&, std::stop_token)>
        start;  // startEngine, no default ngl; the token ends a start under way
    std::function<nlohmann::json(const std::string&)> toolInfo;  // Serve::toolInfo
    // Called once "hello" is written, before the first line is read (the start-up sweep).
    std::function<void()> afterHello = {};
};

// Writes "hello", handles the lines in order until "stop" or the end of input, and returns 0.
// Running asks are cancelled (their cancelled error lines may still follow) and the servers
// stopped. A stop or the end of input also ends a "start" under way, and the asks sent behind it
// end cancelled.
int run(Environment environment);
// The service on standard input and output.
int run();

}  // namespace Serve

}  // namespace kovari
