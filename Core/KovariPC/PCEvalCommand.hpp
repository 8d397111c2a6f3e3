// PCEvalCommand: kovari-pc's `eval` command around the evaluation harness.
#pragma once

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "KovariEngine/CommandOptions.hpp"
#include "KovariEngine/EngineStart.hpp"
#include "KovariEngine/PCEval.hpp"

namespace kovari::PCEval {

// The rest of `eval`'s synopsis (the lines after the engine's options) and its options' help.
extern const std::string_view synopsis;
extern const std::string_view optionsHelp;
// What `eval` reads besides the engine's options (without "--").
const std::set<std::string>& optionNames();

// What `eval` needs from the program entry; `now` is the clock of the window check.
struct CommandActions {
    std::function<EngineStart()> start;
    std::function<void()> stop;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
    Log log = say;
};

// The eval command: 0 when nothing of the selection is left, 3 when not allowed to run now, 4 when
// tasks are left. Option and harness errors are thrown.
int command(const CommandOptions& options, const std::string& app, const CommandActions& actions);

}  // namespace kovari::PCEval
