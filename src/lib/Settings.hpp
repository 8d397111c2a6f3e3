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

// Creates the folder, writes settings.json.tmp beside `path` (synced), renames it over `path`.
// Returns the operating system's message + " (os error N)" on failure; nothing on success.
std::optional<std::string> save_settings(const std::filesystem::path& path,
                                         const Settings& settings);

// The settings as start-up reads them: the file's record or, when it is missing or not valid,
// the defaults; then the start-up defaults. A file that exists but is not valid is copied to
// settings.json.bak, so the next save cannot destroy the user's only copy; an entry that cannot be
// read at all (a folder, a FIFO, an oversized or unreadable file) is renamed to settings.json.bak.
// Never blocks on the entry and never throws.
Settings load_startup_settings(const std::filesystem::path& path);

}  // namespace kovari::shell
