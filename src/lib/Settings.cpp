// Settings: strict reading, the exact file text and the durable save.
#include "lib/Settings.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include "lib/Platform.hpp"

namespace kovari::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The largest settings.json start-up reads; a bigger entry is no settings file of this program and
// is set aside like an unreadable one.
constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

std::string kind_of(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + value.dump() + "`";
        case json::value_t::string:
            return "a string";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case json::value_t::object:
            return "a map";
        case json::value_t::array:
            return "a sequence";
        default:
            return "an unexpected value";
    }
}

std::string mismatch(std::string_view key, const json& found, std::string_view expected) {
    return "invalid type: " + kind_of(found) + ", expected " + std::string(expected) + " at key `" +
           std::string(key) + "`";
}

// Duplicate keys reject a settings text; the reader's callback sees every key of every object.
struct DuplicateKey {
    std::string key;
};

}  // namespace

SettingsReading read_settings_value(const json& value) {
    if (!value.is_object())
        return "invalid type: " + kind_of(value) + ", expected a settings object";
    Settings settings;
    for (const auto& [key, field] : value.items()) {
        if (key == "firstRunDone" || key == "copyGuardOff") {
            if (!field.is_boolean()) return mismatch(key, field, "a boolean");
            (key == "firstRunDone" ? settings.firstRunDone : settings.copyGuardOff) =
                field.get<bool>();
        } else if (key == "tier" || key == "modelsDir" || key == "knowledgeDir" || key == "theme") {
            if (!field.is_string()) return mismatch(key, field, "a string");
            std::string& target = key == "tier"        ? settings.tier
                                  : key == "modelsDir" ? settings.modelsDir
                                  : key == "theme"     ? settings.theme
                                                       : settings.knowledgeDir;
            target = field.get<std::string>();
        } else if (key == "modelFiles") {
            if (!field.is_object()) return mismatch(key, field, "a map of strings");
            for (const auto& [id, path] : field.items()) {
                if (!path.is_string()) return mismatch("modelFiles." + id, path, "a string");
                settings.modelFiles[id] = path.get<std::string>();
            }
        } else if (key == "gpuLayers") {
            if (field.is_null()) {
                settings.gpuLayers.reset();
            } else if (field.is_number_integer() && !field.is_number_unsigned()) {
                settings.gpuLayers = field.get<std::int64_t>();
            } else if (field.is_number_unsigned() &&
                       field.get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                settings.gpuLayers = static_cast<std::int64_t>(field.get<std::uint64_t>());
            } else {
                return mismatch(key, field, "i64 or null");
            }
        }
        // Any other key is skipped.
    }
    return settings;
}

SettingsReading read_settings_text(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    std::vector<std::set<std::string>> open;
    const json::parser_callback_t watch = [&open](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            open.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == json::parse_event_t::key && !open.empty()) {
            if (!open.back().insert(parsed.get<std::string>()).second) {
                throw DuplicateKey{parsed.get<std::string>()};
            }
        }
        return true;
    };
    try {
        return read_settings_value(json::parse(text.begin(), text.end(), watch));
    } catch (const DuplicateKey& duplicate) {
        return "duplicate field `" + duplicate.key + "`";
    } catch (const json::exception& error) {
        return std::string(error.what());
    }
}

nlohmann::ordered_json settings_json(const Settings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["firstRunDone"] = settings.firstRunDone;
    out["tier"] = settings.tier;
    out["modelsDir"] = settings.modelsDir;
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [id, path] : settings.modelFiles) files[id] = path;
    out["modelFiles"] = std::move(files);
    out["knowledgeDir"] = settings.knowledgeDir;
    out["theme"] = settings.theme;
    out["copyGuardOff"] = settings.copyGuardOff;
    out["gpuLayers"] = settings.gpuLayers ? nlohmann::ordered_json(*settings.gpuLayers)
                                          : nlohmann::ordered_json(nullptr);
    return out;
}

std::string settings_file_text(const Settings& settings) {
    return settings_json(settings).dump(2, ' ', false,
                                        nlohmann::ordered_json::error_handler_t::replace);
}

void fill_startup_defaults(Settings& settings) {
    if (settings.tier.empty()) settings.tier = "default";
    if (settings.theme.empty()) settings.theme = "night";
}

std::optional<std::string> save_settings(const std::filesystem::path& path,
                                         const Settings& settings) {
    if (auto err = platform::create_folders(path.parent_path()))
        return platform::os_error_text(*err);
    std::filesystem::path temporary = path;
    temporary.replace_extension("json.tmp");
    if (auto err = platform::write_file_synced(temporary, settings_file_text(settings))) {
        return platform::os_error_text(*err);
    }
    if (auto err = platform::replace_file(temporary, path)) return platform::os_error_text(*err);
    return std::nullopt;
}

Settings load_startup_settings(const std::filesystem::path& path) {
    Settings settings;
    std::filesystem::path backup = path;
    backup.replace_extension("json.bak");
    auto read = platform::read_small_file(path, kMaxSettingsBytes);
    if (auto* text = std::get_if<std::string>(&read)) {
        SettingsReading reading = read_settings_text(*text);
        if (auto* valid = std::get_if<Settings>(&reading)) {
            settings = std::move(*valid);
        } else {
            // Keep the user's text: the next save would otherwise replace it with defaults.
            platform::write_file_synced(backup, *text);
        }
    } else if (std::get<int>(read) != ENOENT) {
        // A folder, a FIFO, an oversized or unreadable entry: moved aside whole, so nothing is lost
        // and the next save can put a file in its place. When even that fails it stays, and saves
        // report why.
        std::error_code ignored;
        std::filesystem::rename(path, backup, ignored);
    }
    fill_startup_defaults(settings);
    return settings;
}

}  // namespace kovari::shell
