// Program and folder locations, worked out anew on every call.
#include "lib/Locations.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "System/Environment.hpp"
#include "base/Platform.hpp"
#include "lib/AppState.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;

namespace {

// Finds folders and programs by trying candidate places in a fixed order and returning the first
// that passes its test. The knowledge base lookup demands an infra.sqlite that is not a folder at
// every place, while the llama-server lookup takes any existing entry before it falls back to
// PATH. A candidate that fails is skipped silently, so a stale setting or environment variable
// leads to the next place, not to an error.
const std::string kLlamaServer = "llama-server" + std::string(platform::kExeSuffix);

// An entry infra.sqlite that is not a folder (links followed); errors count as none.
bool holds_knowledge(const fs::path& folder) {
    // With an error code the status call does not throw: an unreadable or missing path gives a
    // status that fs::exists reports as false.
    std::error_code error;
    const fs::file_status status = fs::status(folder / "infra.sqlite", error);
    return fs::exists(status) && !fs::is_directory(status);
}

// The downloaded knowledge item's folder, when every one of its files is verified in place.
std::optional<fs::path> downloaded_knowledge(AppState& state) {
    const Item* item = find_item(state.catalog.items, "knowledge");
    if (item == nullptr) return std::nullopt;
    const fs::path models = models_dir(state);
    // One file that fails the sidecar test rejects the whole folder. An item without files passes
    // here, so the caller still has to look for infra.sqlite.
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
    // The order of the pushes above is the order of preference.
    for (const fs::path& candidate : candidates) {
        if (fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
    return sys::findProgram(kLlamaServer, sys::environmentVariable("PATH").value_or(""));
}

bool runs_installed() {
    const auto exe = sys::executablePath();
    return exe && is_program_folder(exe->parent_path());
}

bool is_program_folder(const fs::path& folder) {
    const fs::path installed(KOVARI_PROGRAM_FOLDER);
    if (installed.is_absolute()) return folder.lexically_normal() == installed.lexically_normal();
    // The folder's last components are those of the installed folder, below some prefix.
    std::vector<fs::path> tail(installed.begin(), installed.end());
    fs::path normal = folder.lexically_normal();
    // "/opt/x/lib/kovari/" would otherwise end in an empty component, and the comparison with the
    // tail would fail.
    if (!normal.has_filename()) normal = normal.parent_path();  // a trailing separator
    std::vector<fs::path> parts(normal.begin(), normal.end());
    // With the tail "lib/kovari" (2 components), "/lib/kovari" has 3 parts counting the root and
    // is accepted. The size test also keeps the iterator subtraction below inside the vector.
    if (!normal.is_absolute() || parts.size() <= tail.size()) return false;
    return std::equal(tail.begin(), tail.end(),
                      parts.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

fs::path logs_dir(const AppState& state) {
    return state.data_dir / "logs";
}

fs::path webview_dir(const AppState& state) {
    return state.data_dir / "webview";
}

}  // namespace kovari::shell
