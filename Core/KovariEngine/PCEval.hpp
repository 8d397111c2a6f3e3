// PCEval: the evaluation harness (questions through an engine, resumable, three result files); the
// `eval` command around it is kovari-pc's (KovariPC/PCEvalCommand.hpp).
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KovariEngine/CommandOptions.hpp"
#include "KovariEngine/EngineStart.hpp"
#include "KovariKit/AnswerEngine.hpp"

namespace kovari::PCEval {

struct Task {
    std::string id;
    std::string domain;
    std::string split;
    std::string prompt;
    bool operator==(const Task&) const = default;
};

struct TaskFile {
    std::string set;
    std::int64_t count = 0;
    std::string sha256;
    std::vector<Task> tasks;
};

struct Outcome {
    std::string text;
    std::optional<std::string> draft;
    double seconds = 0;
    std::optional<double> firstTokenSeconds;
    bool repaired = false;
    std::optional<std::string> verified;
};

using Log = std::function<void(const std::string& line)>;

// Reads and decodes the task file; every key is required and typed. Throws the read or decoding
// error.
TaskFile loadTasks(const std::string& path);
// One question with an empty history; the stream's error passes through.
Outcome ask(AnswerEngine& engine, const std::string& prompt);
// Answers the tasks not yet in "answers_<name>.json", asking mayContinue before each; returns the
// number of answers stored. Three failures in a row end the run with the third error.
int run(AnswerEngine& engine, const std::vector<Task>& tasks, const std::string& folder,
        const std::string& name, const nlohmann::json& meta,
        const std::function<bool()>& mayContinue, const Log& log);
// Whether hour:minute lies in a window such as "1545-0050" (wrapping past midnight); malformed:
// always.
bool inside(const std::string& window, int hour, int minute);
// The same for an instant read in local time.
bool inside(const std::string& window, std::time_t at);
// One line and a line feed to standard output in one write.
void say(const std::string& line);
// A result file holds one answer (a few KiB) per task; far past that it is not one.
constexpr std::size_t maxResultFileBytes = std::size_t{256} << 20;
// The file's JSON object, or an empty object when missing, unreadable or not an object. A file
// larger than maxResultFileBytes throws std::system_error (EFBIG): it is neither read nor, by the
// run that asked, replaced.
nlohmann::json readObject(const std::string& path);
// Indented JSON with sorted keys, replacing the file atomically (temporary file, fsync, rename).
void write(const nlohmann::json& object, const std::string& path);
// Tenths, halves away from zero.
double round1(double value);

}  // namespace kovari::PCEval
