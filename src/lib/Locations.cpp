// Program and folder locations, worked out anew on every call.
#include "lib/Locations.hpp"

#include <string>
#include <system_error>

#include "System/Environment.hpp"
#include "base/Platform.hpp"
#include "lib/AppState.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;

namespace {

const std::string kLlamaServer = "llama-server" + std::string(platform::kExeSuffix);

// An entry infra.sqlite that is not a folder (links followed); errors count as none.
bool holds_knowledge(const fs::path& folder) {
    std::error_code error;
    const fs::file_status status = fs::status(folder / "infra.sqlite", error);
    return fs::exists(status) && !fs::is_directory(status);
}

// The downloaded knowledge item's folder, when every one of its files is verified in place.
std::optional<fs::path> downloaded_knowledge(AppState& state) {
    const Item* item = find_item(state.catalog.items, "knowledge");
    if (item == nullptr) return std::nullopt;
    const fs::path models = models_dir(state);
    for (const ModelFile& file : item->files) {
        if (!sidecar_matches(model_file_path(models, item->folder, file.name), file))
            return std::nullopt;
    }
    return models / item->folder;
}

}  // namespace

fs::path models_dir(AppState& state) {
    const Settings settings = settings_snapshot(state);
    if (!settings.modelsDir.empty()) return fs::path(settings.modelsDir);
    return state.data_dir / "models";
}

std::optional<fs::path> knowledge_dir(AppState& state) {
    const Settings settings = settings_snapshot(state);
    if (!settings.knowledgeDir.empty() && holds_knowledge(settings.knowledgeDir)) {
        return fs::path(settings.knowledgeDir);
    }
    if (auto downloaded = downloaded_knowledge(state); downloaded && holds_knowledge(*downloaded)) {
        return downloaded;
    }
    if (fs::path local = state.data_dir / "knowledge"; holds_knowledge(local)) return local;
    if (auto infra = sys::environmentVariable("INFRA_DATA"); infra && holds_knowledge(*infra)) {
        return fs::path(*infra);
    }
    return std::nullopt;
}

std::optional<fs::path> find_llama_server(const AppState& state) {
    // Any entry counts, a dangling link too; errors count as none.
    std::error_code error;
    if (auto named = sys::environmentVariable("LLAMA_SERVER");
        named && fs::exists(fs::symlink_status(*named, error))) {
        return fs::path(*named);
    }
    std::vector<fs::path> candidates;
    if (state.resource_dir) candidates.push_back(*state.resource_dir / "llama" / kLlamaServer);
    if (auto exe = sys::executablePath())
        candidates.push_back(exe->parent_path() / "llama" / kLlamaServer);
    candidates.push_back(state.data_dir / "runtime" / kLlamaServer);
    for (const fs::path& candidate : candidates) {
        if (fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
    return sys::findProgram(kLlamaServer, sys::environmentVariable("PATH").value_or(""));
}

bool runs_installed() {
    const auto exe = sys::executablePath();
    return exe && exe->parent_path() == fs::path(KOVARI_PROGRAM_DIR);
}

fs::path logs_dir(const AppState& state) {
    return state.data_dir / "logs";
}

fs::path webview_dir(const AppState& state) {
    return state.data_dir / "webview";
}

}  // namespace kovari::shell
