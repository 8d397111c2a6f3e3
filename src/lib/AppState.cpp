// Set-up of the application state and the settings change protocol.
#include "lib/AppState.hpp"

#include <cerrno>

#include "System/Environment.hpp"
#include "System/ErrnoText.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;

namespace {
// Same text as AppContext::identifier. It names the data folder, so changing it makes the shell
// look in a different folder and miss the existing settings.
constexpr const char* kIdentifier = "com.halvendt.kovari.pc";
}

fs::path resolve_data_dir() {
    if (auto chosen = sys::environmentVariable("KOVARI_DATA_DIR")) return fs::path(*chosen);
    if (auto root = platform::user_data_root()) return *root / kIdentifier;
    // Relative to the working directory, so this last resort depends on where the program was
    // started.
    return fs::path(".") / "kovari-data";
}

std::variant<std::unique_ptr<AppState>, SetupError> setup_app() {
    const fs::path dataDir = resolve_data_dir();
    // Comes before anything else because the settings are read from this folder and later saved
    // into it.
    if (auto made = platform::create_folders(dataDir); !made) {
        return SetupError{sys::errnoText(made.error()), dataDir, made.error()};
    }
    auto state = std::make_unique<AppState>();
    state->data_dir = dataDir;
    {
        // The state is still local to this function, so no other thread can compete for the
        // settings here.
        StartupSettings loaded = load_startup_settings(dataDir / "settings.json");
        *state->settings.lock_anyway() = std::move(loaded.settings);
        state->settings_set_aside = std::move(loaded.setAside);
    }
    if (auto exe = sys::executablePath()) state->resource_dir = exe->parent_path();
    state->catalog = load_embedded_catalog();
    return state;
}

namespace {

// The first entry on the way to `folder` that is there but is not a folder (links followed).
std::optional<fs::path> entry_in_the_way(const fs::path& folder) {
    // Climbs from the deepest path upwards: for /a/b/c where /a/b is a file, /a/b/c does not count
    // as existing, then /a/b exists without being a folder and is returned.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        const fs::file_status status = fs::status(at, error);
        if (fs::exists(status) && !fs::is_directory(status)) return at;
        // The root is its own parent, so without this check an absolute path would loop forever; a
        // relative one ends at the empty path.
        if (at == at.parent_path()) break;
    }
    return std::nullopt;
}

// What the user can do about the error.
std::string setup_advice(const SetupError& error) {
    const std::string elsewhere =
        "다른 곳에 두려면 환경 변수 KOVARI_DATA_DIR에 쓸 수 있는 폴더를 적어 주세요.";
    switch (error.error) {
        case ENOTDIR:
        case EEXIST:
            if (const auto file = entry_in_the_way(error.folder)) {
                return "폴더가 있어야 할 자리에 파일이 있어요: " + platform::path_text(*file) +
                       "\n그 파일을 옮기거나 이름을 바꾼 뒤 다시 시작해 주세요.\n" + elsewhere;
            }
            // Nothing in the way was found when looking now, so the general advice after the
            // switch is given.
            break;
        case EACCES:
        case EPERM:
            return "이 폴더를 만들 권한이 없어요. 위 폴더의 권한을 확인해 주세요.\n" + elsewhere;
        case EROFS:
            return "읽기 전용 디스크라서 폴더를 만들 수 없어요.\n" + elsewhere;
        case ENOSPC:
        case EDQUOT:
            return "디스크에 빈 공간이 없어요. 공간을 비운 뒤 다시 시작해 주세요.\n" + elsewhere;
        default:
            break;
    }
    return "이 경로에 폴더를 만들 수 있는지 확인해 주세요.\n" + elsewhere;
}

}  // namespace

std::string setup_failure_text(const SetupError& error) {
    return "설정과 모델을 둘 데이터 폴더를 만들지 못했어요: " + platform::path_text(error.folder) +
           "\n(" + error.message + ")\n\n" + setup_advice(error);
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
    // The edit works on the copy with the settings lock held, so a refusal leaves the shared
    // record as it was, even if the copy was half changed.
    if (auto refused = edit(next)) return *refused;
    // A failed save returns before the assignment below, so memory never holds settings that were
    // not saved.
    if (auto failed = save_settings(settings_path(state), next)) return *failed;
    **guard = next;
    return next;
}

}  // namespace kovari::shell
