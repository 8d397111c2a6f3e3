// Set-up of the application state and the settings change protocol.
#include "lib/AppState.hpp"

#include "System/Environment.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;

namespace {
constexpr const char* kIdentifier = "com.halvendt.kovari.pc";
}

fs::path resolve_data_dir() {
    if (auto chosen = sys::environmentVariable("KOVARI_DATA_DIR")) return fs::path(*chosen);
    if (auto root = platform::user_data_root()) return *root / kIdentifier;
    return fs::path(".") / "kovari-data";
}

std::variant<std::unique_ptr<AppState>, SetupError> setup_app() {
    const fs::path dataDir = resolve_data_dir();
    if (auto err = platform::create_folders(dataDir)) {
        return SetupError{platform::os_error_text(*err)};
    }
    auto state = std::make_unique<AppState>();
    state->data_dir = dataDir;
    {
        auto settings = state->settings.lock_anyway();
        *settings = load_startup_settings(dataDir / "settings.json");
    }
    if (auto exe = sys::executablePath()) state->resource_dir = exe->parent_path();
    state->catalog = load_embedded_catalog();
    return state;
}

fs::path settings_path(const AppState& state) {
    return state.data_dir / "settings.json";
}

Settings settings_snapshot(AppState& state) {
    // The record is only ever swapped whole after a successful save, so a copy is sound even
    // when a holder failed.
    return *state.settings.lock_anyway();
}

std::variant<Settings, std::string> change_settings(
    AppState& state, const std::function<std::optional<std::string>(Settings&)>& edit) {
    auto guard = state.settings.lock();
    if (!guard) return std::string("설정 잠금 오류");
    Settings next = **guard;
    if (auto refused = edit(next)) return *refused;
    if (auto failed = save_settings(settings_path(state), next)) return *failed;
    **guard = next;
    return next;
}

}  // namespace kovari::shell
