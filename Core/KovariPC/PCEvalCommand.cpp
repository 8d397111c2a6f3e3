// The eval command: selection, the stop rule, the engine start, the run metadata and the exit code.
#include <algorithm>
#include <filesystem>

#include "KovariKit/Prompts.hpp"
#include "KovariPC/PCEvalCommand.hpp"

namespace kovari::PCEval {

namespace {

using nlohmann::json;

// Puts a path in double quotes with a backslash before each backslash and quote, so a"b becomes
// "a\"b" and the ends of the path stay clear in the log line.
std::string quotedPath(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Gives [] for no paths and ["a", "b"] for two; the separator is written before every path but the
// first.
std::string lockList(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        out += (i > 0 ? ", " : "") + quotedPath(paths[i]);
    }
    return out + "]";
}

// Uses gmtime_r, which fills the caller's own struct instead of a shared static one. The Z in the
// format is literal and true only because the time was converted as UTC. Time 0 gives
// 1970-01-01T00:00:00Z.
std::string isoUTC(std::time_t at) {
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// A run name becomes part of three file names: it must stay a plain name inside the results folder.
std::string runName(const CommandOptions& options) {
    const auto name = options.need("run");
    // A slash would lead to another folder, "." and ".." name folders themselves, and a NUL would
    // cut the name short where it is passed on as a C string.
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw CommandFailure("--run must be a plain file name (no \"/\", not \".\" or \"..\")");
    }
    return name;
}

}  // namespace

// Set into the middle of the usage text, which adds the line feed after it, so the last line
// carries none. The indentation lines up with the options above it there.
const std::string_view synopsis =
    "               --tasks <pc-eval-tasks.json> --out <results folder> --run <name>\n"
    "               [--split dev|test|all] [--limit N] [--window 1545-0050]\n"
    "               [--wait-while <file>]... [--engine \"<engine>\"]\n"
    "               [--build \"<build>\"] [--model-id <model>] [--device \"<PC>\"]\n"
    "               [--app-build \"<desktop app build> <commit>\"]";

const std::string_view optionsHelp =
    "  --tasks        the task list (JSON) to answer\n"
    "  --out          the results folder (answers_<name>.json and the run's files)\n"
    "  --run          the run's name, a plain file name; a run of that name resumes\n"
    "  --split        which tasks of the list: dev, test or all (default all)\n"
    "  --limit        only the first N questions of the split (a quick check)\n"
    "  --window       answer only inside these local hours; stop (and resume later)\n"
    "                 outside them\n"
    "  --wait-while   stop while this file exists (for example an image job's lock)\n"
    "  --engine, --build, --model-id, --device, --app-build\n"
    "                 recorded in the run's metadata as given";

// The command line accepts these for eval on top of the engine's own options. An option that
// command() reads but neither set names would be refused as unknown before it gets here.
const std::set<std::string>& optionNames() {
    static const std::set<std::string> names{
        "tasks",  "out",   "run",      "split",  "limit",     "window",        "wait-while",
        "engine", "build", "model-id", "device", "app-build", "prompt-version"};
    return names;
}

// Returns 0 when every selected task has an answer, 3 when the run may not start now and 4 when
// some are left; failures leave as exceptions. Selection and the stop rule come before
// actions.start(), so a refused run never loads a model.
int command(const CommandOptions& options, const std::string& app, const CommandActions& actions) {
    const auto taskFile = loadTasks(options.need("tasks"));
    const auto split = options.one("split").value_or("all");
    std::vector<Task> selection;
    // Keeps the order of the task list, so that a limit takes the same first questions each time
    // and a resumed run selects the same tasks.
    for (const auto& task : taskFile.tasks) {
        if (split == "all" || task.split == split) {
            selection.push_back(task);
        }
    }
    if (const auto limit = options.one("limit")) {
        if (const auto n = wholeNumber(*limit)) {
            // A negative count keeps nothing.
            selection.resize(std::min(selection.size(), static_cast<std::size_t>(std::max(0, *n))));
        }
    }
    const auto window = options.one("window");
    const auto locks = options.all("wait-while");
    // Reads the clock and the lock files afresh at each call. run() gets it too, so a window that
    // closes or a lock file that appears after the start can end the run early.
    const auto mayContinue = [&] {
        if (window && !inside(*window, actions.now())) {
            return false;
        }
        return std::none_of(locks.begin(), locks.end(), [](const std::string& path) {
            std::error_code ignored;
            // The overload with an error code does not throw; a path that cannot be examined
            // counts as absent.
            return std::filesystem::exists(path, ignored);
        });
    };
    if (!mayContinue()) {
        actions.log("not allowed to run now (window " + window.value_or("-") + ", wait-while " +
                    lockList(locks) + ")");
        return 3;
    }
    // The results folder and run name are checked before any model server is started.
    const auto folder = options.need("out");
    const auto name = runName(options);

    const auto started = actions.start();
    json meta{{"evalVersion", "pc-eval-1"},
              {"app", app},
              {"engine", options.one("engine").value_or("")},
              {"model", options.one("model-id").value_or("")},
              {"build", options.one("build").value_or("")},
              {"promptVersion",
               options.one("prompt-version").value_or(std::string(Prompts::specVersion))},
              {"taskSet", taskFile.set},
              {"taskSha256", taskFile.sha256},
              {"split", split},
              {"verify", true},
              {"appBuild", options.one("app-build").value_or("")},
              {"device", options.one("device").value_or("")},
              {"updated", isoUTC(actions.now())}};
    // Applied last, so what the started engine reports replaces a value set above under the same
    // key.
    for (const auto& [key, value] : started.info) {
        meta[key] = value;
    }
    int answered = 0;
    try {
        answered = run(*started.engine, selection, folder, name, meta, mayContinue, actions.log);
    } catch (...) {
        // The servers are stopped before the exception goes on, whatever its type, so a failed run
        // leaves none behind.
        actions.stop();
        throw;
    }
    actions.stop();
    const auto answers = readObject(folder + "/answers_" + name + ".json");
    // Counted from the answers file and not from this run's result, so answers of earlier runs
    // under the same name count as well. With 10 tasks selected and 7 of their ids in the file, 3
    // are left and the exit code is 4.
    const auto left = std::count_if(selection.begin(), selection.end(),
                                    [&](const Task& task) { return !answers.contains(task.id); });
    actions.log("answered " + std::to_string(answered) + " in the files; " + std::to_string(left) +
                " of " + std::to_string(selection.size()) + " in this selection left");
    return left == 0 ? 0 : 4;
}

}  // namespace kovari::PCEval
