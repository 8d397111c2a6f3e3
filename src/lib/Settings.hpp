// The user's persisted settings: the record, its strict JSON reading, the exact file form and
// saving.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace kovari::shell {

// Members in the order of every JSON form the shell writes.
struct Settings {
    bool firstRunDone = false;
    std::string tier;
    std::string modelsDir;
    std::map<std::string, std::string> modelFiles;  // ascending byte order of the UTF-8 key
    std::string knowledgeDir;
    std::string theme;
    bool copyGuardOff = false;
    std::optional<std::int64_t> gpuLayers;
    bool operator==(const Settings&) const = default;
};

// A settings record, or the English description of why the input is not one.
using SettingsReading = std::variant<Settings, std::string>;

// Reads the text of settings.json strictly: one object, no duplicate keys, nothing but white space
// after it, every known key of its type; unknown keys are skipped. A leading UTF-8 byte-order mark
// is skipped (editors add one; losing the user's settings over it would be worse).
SettingsReading read_settings_text(std::string_view text);

// Reads an already parsed value (the merged object of update_settings) with the same type rules.
SettingsReading read_settings_value(const nlohmann::json& value);

// The record as a JSON object with its keys in declared order (for replies).
nlohmann::ordered_json settings_json(const Settings& settings);

// The exact file text: two-space pretty JSON, no byte-order mark, no final line feed.
std::string settings_file_text(const Settings& settings);

// Fills the start-up defaults: an empty tier becomes "default", an empty theme "night".
void fill_startup_defaults(Settings& settings);

// The start of a save's refusal when the file in place does not read and cannot be kept aside;
// the system's reason follows (platform::os_error_sentence).
inline constexpr const char* kUnsavedToKeepFile =
    "settings.json을 읽을 수 없는데 사본도 만들지 못해서, 그 파일을 지키려고 설정을 저장하지 "
    "않았어요: ";
// The start of every other save's failure; the system's reason follows.
inline constexpr const char* kUnsaved = "설정을 저장하지 못했어요: ";

// Creates the folder, keeps aside what occupies `path` when it is not valid settings (as start-up
// does), moves to a new backup name (settings.json.tmp.bak, .bak.2, ...) whatever occupies
// settings.json.tmp that is not a plain file of its own (a folder, a FIFO, a link), writes
// settings.json.tmp beside `path` (synced) and renames it over `path`. Returns
// kUnsavedToKeepFile + the system's reason when the entry in place could not be kept aside (it is
// left as it is), else kUnsaved + the system's reason (a Korean sentence, the system's own text in
// brackets) on failure; nothing on success.
std::optional<std::string> save_settings(const std::filesystem::path& path,
                                         const Settings& settings);

// What start-up read: the settings, and where a settings.json that did not read was kept.
struct StartupSettings {
    Settings settings;
    std::optional<std::filesystem::path> setAside;
};

// The settings as start-up reads them: the file's record or, when it is missing or not valid,
// the defaults; then the start-up defaults. A file that exists but is not valid is copied to a new
// backup (settings.json.bak, then settings.json.bak.2, .3, ...; at most 100, an earlier backup is
// never replaced and the same text is kept once), so the next save cannot destroy the user's only
// copy; an entry that cannot be read at all (a folder, a FIFO, an oversized or unreadable file) is
// moved to a new backup name. `setAside` names the backup holding it (made now or at an earlier
// start), so the user can be told where the old file is. Never blocks on the entry and never
// throws.
StartupSettings load_startup_settings(const std::filesystem::path& path);

}  // namespace kovari::shell
