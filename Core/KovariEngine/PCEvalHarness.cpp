// The evaluation harness: asking, resuming, the stop rule, the failure limit and the result files.
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <system_error>
#include <variant>

#include "KovariEngine/EngineStart.hpp"
#include "KovariEngine/PCEval.hpp"
#include "KovariEngine/VerdictText.hpp"
#include "KovariKit/Text.hpp"
#include "System/Files.hpp"
#include "System/WriteAll.hpp"

namespace kovari::PCEval {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string required(const json& object, const char* key) {
    return object.at(key).get<std::string>();  // a missing key or another type throws
}

bool hasAnswer(const json& answers, const std::string& id) {
    const auto entry = answers.find(id);
    return entry != answers.end() && entry->is_object() && entry->contains("text") &&
           (*entry)["text"].is_string();
}

json perTaskRecord(const Outcome& outcome) {
    json record{{"seconds", round1(outcome.seconds)}, {"repaired", outcome.repaired}};
    if (outcome.firstTokenSeconds) {
        record["firstTokenSeconds"] = round1(*outcome.firstTokenSeconds);
    }
    if (outcome.verified) {
        record["verified"] = *outcome.verified;
    }
    return record;
}

// The temporary files `write` leaves when the process dies between creating and renaming one,
// for the result files of this run name only.
void removeStaleTemporaries(const std::string& folder, const std::string& name) {
    const std::string files[] = {"answers_" + name + ".json", "answers_" + name + "-draft.json",
                                 "meta_" + name + ".json"};
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        for (const std::string& result : files) {
            if (sys::isAtomicWriteTemporary(file, result) && entry.is_regular_file(error)) {
                std::filesystem::remove(entry.path(), error);
            }
        }
    }
}

// A task file holds a few hundred prompts; far past that it is not one.
constexpr std::size_t maxTaskFileBytes = std::size_t{64} << 20;

void writeAll(const json& answers, const json& drafts, const json& meta, const std::string& folder,
              const std::string& name) {
    write(answers, folder + "/answers_" + name + ".json");
    write(drafts, folder + "/answers_" + name + "-draft.json");
    write(meta, folder + "/meta_" + name + ".json");
}

}  // namespace

TaskFile loadTasks(const std::string& path) {
    // Only a regular file, opened without waiting (a FIFO would hold the run), of bounded size.
    auto read = sys::readSmallFile(path, maxTaskFileBytes);
    if (!read) throw std::system_error(read.error(), std::generic_category(), path);
    const json file = json::parse(*read);
    TaskFile out;
    out.set = required(file, "set");
    if (!file.at("count").is_number_integer()) {
        throw std::runtime_error(path + ": \"count\" is not an integer");
    }
    out.count = file["count"].get<std::int64_t>();
    out.sha256 = required(file, "sha256");
    if (!file.at("tasks").is_array()) {
        throw std::runtime_error(path + ": \"tasks\" is not an array");
    }
    for (const auto& task : file["tasks"]) {
        out.tasks.push_back({required(task, "id"), required(task, "domain"),
                             required(task, "split"), required(task, "prompt")});
    }
    return out;
}

Outcome ask(AnswerEngine& engine, const std::string& prompt) {
    Outcome outcome;
    const auto started = Clock::now();
    auto stream = engine.answer(prompt, {});
    while (auto event = stream.next()) {
        if (const auto* token = event->get<AnswerEvent::Token>()) {
            if (!outcome.firstTokenSeconds) {
                outcome.firstTokenSeconds =
                    std::chrono::duration<double>(Clock::now() - started).count();
            }
            outcome.text += token->text;
        } else if (const auto* final = event->get<AnswerEvent::Final>()) {
            outcome.text = final->text;
        } else if (const auto* verified = event->get<AnswerEvent::Verified>()) {
            outcome.verified = textualForm(verified->result);
        } else if (const auto* done = event->get<AnswerEvent::Done>()) {
            outcome.seconds = done->seconds;
        } else if (event->get<AnswerEvent::Revise>()) {
            if (!outcome.draft) {
                outcome.draft = outcome.text;
            }
            outcome.repaired = true;
            outcome.text.clear();
        }
    }
    if (!outcome.draft) {
        outcome.draft = outcome.text;
    }
    return outcome;
}

int run(AnswerEngine& engine, const std::vector<Task>& tasks, const std::string& folder,
        const std::string& name, const json& meta, const std::function<bool()>& mayContinue,
        const Log& log) {
    std::filesystem::create_directories(folder);
    removeStaleTemporaries(folder, name);
    json answers = readObject(folder + "/answers_" + name + ".json");
    json drafts = readObject(folder + "/answers_" + name + "-draft.json");
    json metadata = readObject(folder + "/meta_" + name + ".json");
    json perTask = metadata.contains("perTask") && metadata["perTask"].is_object()
                       ? metadata["perTask"]
                       : json::object();
    for (const auto& [key, value] : meta.items()) {
        metadata[key] = value;
    }
    int failures = 0;
    const auto n = tasks.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& task = tasks[i];
        if (hasAnswer(answers, task.id)) {
            continue;
        }
        if (!mayContinue()) {
            log("stopped before " + task.id + ": not allowed to run now");
            break;
        }
        log("[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " + task.id);
        std::optional<Outcome> outcome;
        try {
            outcome = ask(engine, task.prompt);
        } catch (const std::exception& error) {
            const std::string description = error.what();
            perTask[task.id] = {{"error", description}};
            log("  error: " + description);
            metadata["perTask"] = perTask;
            if (++failures >= 3) {
                write(metadata, folder + "/meta_" + name + ".json");
                throw;
            }
            metadata["answered"] = answers.size();
            writeAll(answers, drafts, metadata, folder, name);
            continue;
        }
        answers[task.id] = {{"text", outcome->text}};
        drafts[task.id] = {{"text", outcome->draft.value_or(outcome->text)}};
        perTask[task.id] = perTaskRecord(*outcome);
        log("  " + std::to_string(std::llround(outcome->seconds)) + "s" +
            (outcome->repaired ? " repaired" : "") + " " +
            std::to_string(graphemes(outcome->text).size()) + " chars");
        metadata["perTask"] = perTask;
        metadata["answered"] = answers.size();
        // The question was answered: a result file that cannot be written ends the run with that
        // error instead of counting as a failed question.
        writeAll(answers, drafts, metadata, folder, name);
        failures = 0;
    }
    return static_cast<int>(answers.size());
}

bool inside(const std::string& window, int hour, int minute) {
    std::vector<int> numbers;
    for (const auto& piece : splitOn(window, "-")) {
        if (piece.empty()) {
            continue;
        }
        if (const auto number = wholeNumber(piece)) {
            numbers.push_back(*number);
        }
    }
    if (numbers.size() != 2) {
        return true;
    }
    const int now = hour * 100 + minute;
    const int start = numbers[0];
    const int end = numbers[1];
    return start < end ? start <= now && now < end : now >= start || now < end;
}

bool inside(const std::string& window, std::time_t at) {
    std::tm local{};
    localtime_r(&at, &local);
    return inside(window, local.tm_hour, local.tm_min);
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::fflush(stdout);  // keep the order of anything printed through stdio before
    (void)sys::writeAll(STDOUT_FILENO, text);  // nowhere to report a closed standard output
}

json readObject(const std::string& path) {
    // Anything but a regular file (a folder, a FIFO) reads as missing: never fail, never hang.
    const sys::Result<sys::RegularFile> file = sys::openRegularFile(path, O_RDONLY);
    if (!file) {
        return json::object();
    }
    // A result file of an earlier run is read whole, as it was written; one past the bound (also
    // one that grew past it as it was read) is not ours, and is neither read nor replaced.
    const auto tooLarge = [&] { return std::system_error(EFBIG, std::generic_category(), path); };
    if (file->size > maxResultFileBytes) {
        throw tooLarge();
    }
    const sys::Result<sys::CappedRead> read =
        sys::readCapped(file->fd.get(), maxResultFileBytes, file->size);
    if (!read) {
        return json::object();
    }
    if (read->cut) {
        throw tooLarge();
    }
    json parsed = json::parse(read->bytes, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}

void write(const json& object, const std::string& path) {
    // An ordinary result file (0644, like any other the user writes), replaced at once.
    if (auto written = sys::writeFileAtomically(path, object.dump(2) + "\n", 0644); !written) {
        throw std::system_error(written.error(), std::generic_category(), path);
    }
}

double round1(double value) {
    return static_cast<double>(std::llround(value * 10)) / 10;
}

}  // namespace kovari::PCEval
