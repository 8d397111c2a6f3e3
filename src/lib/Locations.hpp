// Where the models, the knowledge base, llama-server and the logs are, and whether the program is
// the installed one; worked out anew on every call, nothing cached, nothing created (the Core
// program's place is core/CoreProgram.hpp).
#pragma once

#include <filesystem>
#include <optional>

namespace kovari::shell {

struct AppState;

// modelsDir of the settings when not empty (unchanged), else <data>/models.
std::filesystem::path models_dir(AppState& state);

// The first candidate folder holding a regular file infra.sqlite: knowledgeDir of the settings,
// the catalog's "knowledge" item folder when every file passes the sidecar test, <data>/knowledge,
// INFRA_DATA.
std::optional<std::filesystem::path> knowledge_dir(AppState& state);

// LLAMA_SERVER when it exists; <resource>/llama/llama-server; <exe dir>/llama/llama-server;
// <data>/runtime/llama-server; then the first PATH folder holding it as a file.
std::optional<std::filesystem::path> find_llama_server(const AppState& state);

// Whether the running program is the installed one (in the program folder of an installation:
// the package's /usr/lib/kovari, or <prefix>/lib/kovari of any install), not a build run where it
// was built.
bool runs_installed();

// Whether `folder` (absolute) is the program folder of an installation, whatever its prefix.
bool is_program_folder(const std::filesystem::path& folder);

// <data>/logs, where core.log goes.
std::filesystem::path logs_dir(const AppState& state);

// <data>/webview, where the web view keeps its own storage (and, in cache/, its cache).
std::filesystem::path webview_dir(const AppState& state);

}  // namespace kovari::shell
