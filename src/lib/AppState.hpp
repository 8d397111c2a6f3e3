// The shell's one application state and its set-up: data folder, catalog, settings, Core and
// download slots.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/DownloadFlag.hpp"
#include "base/Locked.hpp"
#include "core/CoreSlot.hpp"
#include "lib/Settings.hpp"
#include "models/Catalog.hpp"

namespace kovari::shell {

// Shared by every command handler, task, reader thread and the exit handler. Read-only members
// are read without locking; each mutable member is touched only under its own lock. Lock order:
// download → settings is allowed; settings is never held while taking another; the Core lock is
// never held together with either.
struct AppState {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> resource_dir;
    Catalog catalog;
    Locked<Settings> settings;
    // Where start-up kept a settings.json that did not read (the page says so); set once.
    std::optional<std::filesystem::path> settings_set_aside;
    // Shared so a Core's reader thread can find its slot again without owning the state.
    std::shared_ptr<CoreSlot> core_slot = std::make_shared<CoreSlot>();
    // The download lock and the flag of the latest download run (empty before the first).
    Locked<DownloadFlagPtr> download_slot;
};

// Why set-up failed: the data folder that could not be made, the system's error number and its
// Korean text, the same in every locale (sys::errnoText: "경로 중간에 폴더가 아닌 것이 있어요,
// 오류 번호 20").
struct SetupError {
    std::string message;
    std::filesystem::path folder;
    int error = 0;
};

// What the user reads when start-up stops at the data folder, in Korean: the folder, the cause
// and what to do about it (for a file in the way, which file).
std::string setup_failure_text(const SetupError& error);

// Resolves and creates the data folder, loads the settings, reads the embedded catalog and builds
// the state. Returns the state, or the error that stops start-up. The catalog's read failure
// throws CatalogError ("models.json" and the reader's error), which stops the program.
std::variant<std::unique_ptr<AppState>, SetupError> setup_app();

// The data folder set-up would use: KOVARI_DATA_DIR when set and not empty; else the
// per-user data folder joined with the identifier; else "./kovari-data".
std::filesystem::path resolve_data_dir();

// A copy of the current settings, taken under the settings lock.
Settings settings_snapshot(AppState& state);

// The change protocol: under the settings lock, `edit` changes a copy (or returns an error text);
// the copy is saved to settings.json and only then replaces the record in memory. Returns the new
// record or the error text ("설정 잠금 오류", the edit's text, or the save's text).
std::variant<Settings, std::string> change_settings(
    AppState& state, const std::function<std::optional<std::string>(Settings&)>& edit);

// settings.json in the data folder.
std::filesystem::path settings_path(const AppState& state);

}  // namespace kovari::shell
