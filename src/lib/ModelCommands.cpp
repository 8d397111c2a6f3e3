// The model commands over AppState: settings snapshots, the download slot, the settings change.
#include "lib/ModelCommands.hpp"

#include <thread>

#include "lib/AppState.hpp"
#include "lib/Locations.hpp"
#include "models/Adopt.hpp"
#include "models/DownloadTask.hpp"
#include "models/ModelStatus.hpp"
#include "models/TierRecommendation.hpp"

namespace kovari::shell {

// Carries out the model commands by combining the catalog, the settings and the download slot of
// AppState. The slot holds the flag of the latest run: starting a download puts a new flag there,
// and cancelling or exiting requests a stop through it. The run itself goes on in a detached
// thread with its own copies, so only the shared flag links it to later commands. Adopting a file
// changes the settings only after the file has passed its check.
std::string models_status_command(AppState& state) {
    std::filesystem::path modelsDir = models_dir(state);
    Settings settings = settings_snapshot(state);
    return statuses_reply(
        compute_model_statuses(state.catalog.items, modelsDir, settings.modelFiles));
}

void cancel_active_download(AppState& state) {
    // A cancel must work even after a holder of the slot failed.
    auto slot = state.download_slot.lock_anyway();
    if (*slot) (*slot)->cancel.request_stop();
}

std::optional<std::string> use_model_file_task(AppState& state, const std::string& id,
                                               const std::string& path) {
    std::string refusal;
    const Item* item = adoptable_item(state.catalog.items, id, refusal);
    if (item == nullptr) return refusal;
    const Item copy = *item;
    // Where the catalog's own copy of the file belongs. files.front() relies on adoptable_item
    // returning only items that have a file.
    const std::filesystem::path sealed =
        model_file_path(models_dir(state), copy.folder, copy.files.front().name);
    // Nothing cancels an adoption: the file is checked to its end.
    if (auto error = check_model_file(copy, std::filesystem::path(path), sealed, {})) return error;

    auto changed = change_settings(state, [&](Settings& settings) -> std::optional<std::string> {
        settings.modelFiles[id] = path;
        return std::nullopt;
    });
    if (auto* error = std::get_if<std::string>(&changed)) return *error;
    return std::nullopt;
}

std::string system_spec_task(AppState& state) {
    std::filesystem::path modelsDir = models_dir(state);
    Catalog catalog = state.catalog;
    return system_spec_json(build_system_spec(modelsDir, catalog));
}

std::optional<std::string> download_models(AppState& state, AppHandle app,
                                           std::vector<std::string> ids, DownloadOptions options) {
    // Held until return, so two calls cannot both find the slot free, and a cancel arriving
    // meanwhile waits and then reaches the new flag.
    auto slot = state.download_slot.lock_anyway();
    DownloadFlagPtr previous = *slot;
    if (previous && !previous->cancelled()) return std::string("이미 받고 있어요.");
    DownloadFlagPtr flag = std::make_shared<DownloadFlag>();
    *slot = flag;

    Catalog catalog = state.catalog;
    std::filesystem::path modelsDir = models_dir(state);
    Settings settings = settings_snapshot(state);
    auto statuses = compute_model_statuses(catalog.items, modelsDir, settings.modelFiles);
    // Drops the ids whose status is "ready". An id without a status is kept and left to the task,
    // and the run starts even when the list ends up empty.
    std::erase_if(ids, [&](const std::string& id) {
        for (const auto& s : statuses) {
            if (s.id == id) return s.state == "ready";
        }
        return false;
    });
    // Only a cancelled run that is still going is handed to the new task to wait for.
    if (previous && !previous->running()) previous.reset();
    std::thread(download_task, std::move(app), std::move(catalog), std::move(modelsDir),
                std::move(ids), flag, std::move(options), std::move(previous))
        .detach();
    return std::nullopt;
}

bool stop_downloads(AppState& state, std::chrono::milliseconds limit) {
    DownloadFlagPtr flag;
    {
        // The lock covers only the copying of the pointer. Waiting with it held would block other
        // commands that need the slot for up to `limit`.
        auto slot = state.download_slot.lock_anyway();
        flag = *slot;
    }
    if (!flag) return true;
    flag->cancel.request_stop();
    return flag->wait_ended(limit);
}

}  // namespace kovari::shell
