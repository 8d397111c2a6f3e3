// The page's twelve shell commands: name check, argument binding, inline or task execution, and the
// reply as JSON text or an error text.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/EventSink.hpp"
#include "lib/AppConfig.hpp"
#include "lib/AppState.hpp"
#include "lib/TaskRunner.hpp"
#include "lib/Updater.hpp"

namespace kovari::shell {

// One command's answer: the reply's JSON text, or the error text the page shows unchanged.
struct Reply {
    bool ok = false;
    std::string body;
    static Reply value(const nlohmann::ordered_json& json);
    static Reply value_text(std::string jsonText) { return {true, std::move(jsonText)}; }
    static Reply error(std::string text) { return {false, std::move(text)}; }
    bool operator==(const Reply&) const = default;
};

// Called exactly once per command, on the handler's thread for inline commands or on a task's
// thread for the others.
using ReplyFn = std::function<void(Reply)>;

// What the commands work on. Lives as long as the application; shared by the page-call thread and
// the tasks it starts.
struct ShellServices {
    AppState& state;
    AppHandle app;
    AppContext context;
    UpdaterConfig updater;
    TaskRunner tasks;
    std::atomic<bool> installing{false};  // one update install at a time

    ShellServices(AppState& s, AppHandle a, AppContext c, UpdaterConfig u)
        : state(s), app(std::move(a)), context(std::move(c)), updater(std::move(u)) {}
};

// The twelve names this handler answers.
bool is_shell_command(std::string_view name);

// Carries out one page call. Returns false, without replying, for a name that is not one of the
// twelve (the window layer refuses it with its own text).
bool dispatch_command(ShellServices& services, std::string_view name, const nlohmann::json& args,
                      const ReplyFn& reply);

// engine_start's start request, or its refusal: sorted keys bge?, knowledge?, model, ngl?, op.
std::variant<nlohmann::json, std::string> build_start_request(AppState& state);

// What happens at exit: stop the Core, then raise the running download's flag.
void shutdown_shell(AppState& state);

}  // namespace kovari::shell
