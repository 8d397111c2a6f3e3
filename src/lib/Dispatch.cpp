// The page command dispatcher.
#include "lib/Dispatch.hpp"

#include <array>

#include "base/Platform.hpp"
#include "core/CoreProgram.hpp"
#include "core/CoreRelay.hpp"
#include "lib/Locations.hpp"
#include "lib/ModelCommands.hpp"
#include "models/ModelStatus.hpp"

namespace kovari::shell {

namespace {

using nlohmann::json;
using ordered = nlohmann::ordered_json;

// Turns a named page call with JSON arguments into work on the shared services and one reply.
// dispatch_command checks the name against this table, binds the arguments, then either answers on
// the calling thread or hands a body to start_task, which replies from the task's thread. Tasks
// hold the services or the state by reference, so both must outlive them. A name added here also
// needs a branch in dispatch_command, or its call returns true with no reply.
constexpr std::array<std::string_view, 12> kCommands = {
    "app_info",      "get_settings",    "update_settings", "system_spec",
    "models_status", "download_models", "cancel_download", "use_model_file",
    "engine_start",  "core_send",       "update_check",    "update_install"};

constexpr std::string_view kNoModel = "답할 모델 파일이 없어요. 모델을 먼저 받아 주세요.";

ordered path_or_null(const std::optional<std::filesystem::path>& path) {
    return path ? ordered(platform::path_text(*path)) : ordered(nullptr);
}

// Argument binding: the window layer's own English texts for a missing or mistyped argument.
struct BindError {
    std::string text;
};

// Throws BindError, which dispatch_command turns into the error reply. Arguments that are no
// object count as a missing key, while a key holding null is found and left to the caller's type
// check. The result refers into `args`.
const json& argument(std::string_view command, const json& args, const char* name) {
    if (!args.is_object() || !args.contains(name)) {
        throw BindError{"command " + std::string(command) + " missing required key " + name};
    }
    return args.at(name);
}

std::string string_argument(std::string_view command, const json& args, const char* name) {
    const json& value = argument(command, args, name);
    if (!value.is_string()) {
        throw BindError{"invalid args `" + std::string(name) + "` for command `" +
                        std::string(command) + "`: expected a string"};
    }
    return value.get<std::string>();
}

std::vector<std::string> strings_argument(std::string_view command, const json& args,
                                          const char* name) {
    const json& value = argument(command, args, name);
    std::vector<std::string> out;
    if (value.is_array()) {
        for (const json& item : value) {
            if (!item.is_string()) break;
            out.push_back(item.get<std::string>());
        }
        // The loop stops at the first item that is no string, so a shorter copy means a bad list:
        // ["a", 1, "b"] copies 1 of 3 and is refused. An empty array gives 0 of 0 and passes.
        if (out.size() == value.size()) return out;
    }
    throw BindError{"invalid args `" + std::string(name) + "` for command `" +
                    std::string(command) + "`: expected a list of strings"};
}

// Whether this build updates itself (an address, a key and a writable program folder); decided
// without asking the update server, so the page knows before any check.
bool updates_on(const UpdaterConfig& config) {
    // A build that yields no Updater gives a null pointer here and counts as updates off, not as
    // an error.
    auto built = Updater::build(config);
    const Updater* updater = std::get_if<Updater>(&built);
    return updater != nullptr && updater->enabled();
}

Reply app_info(ShellServices& services) {
    AppState& state = services.state;
    ordered info = ordered::object();
    info["version"] = services.context.version;
    info["os"] = platform::kOsName;
    info["dataDir"] = platform::path_text(state.data_dir);
    info["modelsDir"] = platform::path_text(models_dir(state));
    info["knowledgeDir"] = path_or_null(knowledge_dir(state));
    info["llamaServer"] = path_or_null(find_llama_server(state));
    info["core"] = path_or_null(find_core_exe());
    info["catalogVersion"] = state.catalog.version;
    info["installed"] = runs_installed();
    info["updates"] = updates_on(services.updater);
    info["settingsSetAside"] = path_or_null(state.settings_set_aside);
    return Reply::value(info);
}

// The patch merged over the record in memory, saved through the change protocol: a save that
// fails changes nothing, and its reason is the reply.
Reply update_settings(AppState& state, const json& patch) {
    if (!patch.is_object()) return Reply::error("설정 형식이 맞지 않아요.");
    auto changed = change_settings(state, [&patch](Settings& next) -> std::optional<std::string> {
        // nlohmann::json objects iterate in ascending key order: the merge order asked for.
        json merged = json::parse(settings_json(next).dump());
        // The merge is shallow: a patched key replaces its whole value, nested objects included,
        // and keys outside the patch keep theirs. A null is stored as null rather than removing
        // the key, and read_settings_value judges the result.
        for (const auto& [key, value] : patch.items()) merged[key] = value;
        SettingsReading reading = read_settings_value(merged);
        if (auto* mismatch = std::get_if<std::string>(&reading))
            return "설정 형식이 맞지 않아요. (" + *mismatch + ")";
        // Assigned only after the whole merged record has been read, so a mismatch leaves `next`
        // as it was.
        next = std::get<Settings>(std::move(reading));
        return std::nullopt;
    });
    if (auto* failed = std::get_if<std::string>(&changed)) return Reply::error(*failed);
    return Reply::value(settings_json(std::get<Settings>(changed)));
}

Reply download_models_command(ShellServices& services, std::vector<std::string> ids) {
    {
        // A cancelled run still winding down counts as running until it has ended, so two runs
        // never write the same partial files.
        auto slot = services.state.download_slot.lock_anyway();
        if (*slot && (*slot)->running()) return Reply::error("이미 받고 있어요.");
    }
    if (auto refused = download_models(services.state, services.app, std::move(ids))) {
        return Reply::error(*refused);
    }
    return Reply::value(nullptr);
}

Reply engine_start(ShellServices& services) {
    auto request = build_start_request(services.state);
    // With no model to answer with, the refusal returns before the Core is asked for anything.
    if (auto* refused = std::get_if<std::string>(&request)) return Reply::error(*refused);
    AppState& state = services.state;
    if (auto failed = core_request(state.core_slot, services.app, std::get<json>(request),
                                   find_llama_server(state), logs_dir(state))) {
        return Reply::error(*failed);
    }
    return Reply::value(nullptr);
}

Reply core_send(ShellServices& services, const json& request) {
    std::string op;
    if (request.is_object() && request.contains("op") && request.at("op").is_string()) {
        op = request.at("op").get<std::string>();
    }
    // "start" is not accepted here: it goes through engine_start, which builds the request from
    // the settings. A missing op, or one that is no string, leaves `op` empty and is refused too.
    if (op != "ask" && op != "tools" && op != "cancel") {
        return Reply::error("보낼 수 없는 요청이에요: " + op);
    }
    AppState& state = services.state;
    if (auto failed = core_request(state.core_slot, services.app, request, find_llama_server(state),
                                   logs_dir(state))) {
        return Reply::error(*failed);
    }
    return Reply::value(nullptr);
}

// Runs `body` as a task; its reply goes out from the task's thread.
void start_task(ShellServices& services, const ReplyFn& reply, std::function<Reply()> body) {
    // The task takes its own copy of `reply`, because the caller's may be gone by the time it
    // runs. A false result must mean the body will not run, since the refusal below then uses up
    // the one reply.
    const bool started = services.tasks.spawn([reply, body = std::move(body)] {
        Reply answer;
        try {
            answer = body();
        } catch (const std::exception& error) {
            answer = Reply::error(error.what());
        }
        // Outside the try, so a throw from the reply itself is not answered with a second one.
        reply(std::move(answer));
    });
    if (!started) reply(Reply::error("작업을 시작하지 못했어요."));
}

}  // namespace

Reply Reply::value(const ordered& json) {
    // Compact, with non-ASCII text kept as UTF-8. Invalid UTF-8, possible in a path or a system
    // message, becomes a replacement character; the default handler would throw instead.
    return {true, json.dump(-1, ' ', false, ordered::error_handler_t::replace)};
}

bool is_shell_command(std::string_view name) {
    for (std::string_view command : kCommands) {
        if (command == name) return true;
    }
    return false;
}

std::variant<json, std::string> build_start_request(AppState& state) {
    // One snapshot serves the whole request, so the tier, the model files and the GPU layers come
    // from the same settings.
    const Settings settings = settings_snapshot(state);
    const std::vector<ModelStatus> statuses =
        compute_model_statuses(state.catalog.items, models_dir(state), settings.modelFiles);
    const auto status_path = [&](std::string_view id) -> std::optional<std::string> {
        for (const ModelStatus& status : statuses) {
            if (status.id == id) return status.path;
        }
        return std::nullopt;
    };
    // The tier is used directly as a catalog id. Only this model is required; the optional parts
    // below are left out of the request when absent, not sent as null.
    const std::optional<std::string> model = status_path(settings.tier);
    if (!model) return std::string(kNoModel);
    json request = {{"op", "start"}, {"model", *model}};
    if (settings.gpuLayers) request["ngl"] = *settings.gpuLayers;
    if (auto bge = status_path("embedder")) request["bge"] = *bge;
    if (auto knowledge = knowledge_dir(state))
        request["knowledge"] = platform::path_text(*knowledge);
    return request;
}

bool dispatch_command(ShellServices& services, std::string_view name, const json& args,
                      const ReplyFn& replyOnce) {
    if (!is_shell_command(name)) return false;
    // An unexpected failure still answers the page, once.
    bool replied = false;
    // For inline commands only, as it refers to locals of this call. The flag is set before the
    // call, so a throw out of replyOnce does not lead to a second reply.
    const ReplyFn reply = [&replied, &replyOnce](Reply answer) {
        replied = true;
        replyOnce(std::move(answer));
    };
    AppState& state = services.state;
    try {
        if (name == "app_info") {
            reply(app_info(services));
        } else if (name == "get_settings") {
            reply(Reply::value(settings_json(settings_snapshot(state))));
        } else if (name == "update_settings") {
            reply(update_settings(state, argument(name, args, "patch")));
        } else if (name == "system_spec") {
            // Tasks get `replyOnce`, never `reply`, whose captured locals end when this function
            // returns.
            start_task(services, replyOnce,
                       [&state] { return Reply::value_text(system_spec_task(state)); });
        } else if (name == "models_status") {
            reply(Reply::value_text(models_status_command(state)));
        } else if (name == "download_models") {
            reply(download_models_command(services, strings_argument(name, args, "ids")));
        } else if (name == "cancel_download") {
            cancel_active_download(state);
            reply(Reply::value(nullptr));
        } else if (name == "use_model_file") {
            // Bound before the task starts: BindError is no std::exception, so start_task's catch
            // would not take it. The strings are copied into the task because `args` belongs to
            // the caller.
            std::string id = string_argument(name, args, "id");
            std::string path = string_argument(name, args, "path");
            start_task(services, replyOnce, [&state, id, path] {
                if (auto refused = use_model_file_task(state, id, path))
                    return Reply::error(*refused);
                return Reply::value(nullptr);
            });
        } else if (name == "engine_start") {
            reply(engine_start(services));
        } else if (name == "core_send") {
            reply(core_send(services, argument(name, args, "request")));
        } else if (name == "update_check") {
            start_task(services, replyOnce, [&services] {
                auto checked = update_check_task(services.updater);
                if (auto* error = std::get_if<std::string>(&checked)) return Reply::error(*error);
                return Reply::value(std::get<ordered>(checked));
            });
        } else if (name == "update_install") {
            start_task(services, replyOnce, [&services] {
                if (auto failed = update_install_task(services.updater, *services.state.core_slot,
                                                      services.installing)) {
                    return Reply::error(*failed);
                }
                return Reply::value(nullptr);  // only reached when the restart hook returns
            });
        }
    } catch (const BindError& error) {
        // Needs no `replied` test: arguments are bound before their command replies.
        reply(Reply::error(error.text));
    } catch (const std::exception& error) {
        if (!replied) reply(Reply::error(error.what()));
    }
    // True means the name was known, even when the command failed; a task's reply may still be on
    // its way.
    return true;
}

void shutdown_shell(AppState& state) {
    stop_core(*state.core_slot);
    auto slot = state.download_slot.lock_anyway();
    // The slot may be empty. The stop is only requested, with no step here that waits for the run
    // to end.
    if (*slot) (*slot)->cancel.request_stop();
}

}  // namespace kovari::shell
