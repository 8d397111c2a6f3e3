// Settings: strict reading, the exact file text and the durable save.
#include "lib/Settings.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <vector>

#include "System/Files.hpp"
#include "System/Result.hpp"
#include "base/Platform.hpp"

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

// How many backups beside settings.json are kept: past that, no further one is made, and a file
// that does not read is then left alone rather than saved over.
constexpr int kMaxBackups = 100;

// The n-th backup name (from 1) of an entry: settings.json.bak, settings.json.bak.2,
// settings.json.bak.3, ... (settings.json.tmp.bak, ... for the temporary file's name).
std::filesystem::path backup_name(const std::filesystem::path& path, int n) {
    std::filesystem::path backup = path;
    backup += ".bak";
    if (n > 1) backup += "." + std::to_string(n);
    return backup;
}

// Moves `from` to the first free backup name of `path`; an existing backup is never replaced.
// Returns the backup's name, or errno on failure.
sys::Result<std::filesystem::path> move_to_backup(const std::filesystem::path& from,
                                                  const std::filesystem::path& path) {
    for (int n = 1; n <= kMaxBackups; ++n) {
        std::filesystem::path backup = backup_name(path, n);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0)
            return backup;  // the save's own rename syncs the folder
        if (errno != EEXIST) return sys::Errno{errno};
    }
    return sys::Errno{EEXIST};
}

// Keeps a copy of `text`, the content of `path`, under a new backup name, unless a backup already
// holds the very same text (a file left unreadable across starts is kept once). Returns the
// backup holding the text, or errno.
sys::Result<std::filesystem::path> copy_to_backup(const std::filesystem::path& path,
                                                  std::string_view text) {
    for (int n = 1; n <= kMaxBackups; ++n) {
        auto kept = sys::readSmallFile(backup_name(path, n), kMaxSettingsBytes);
        if (kept && *kept == text) return backup_name(path, n);
    }
    std::filesystem::path copy = path;
    copy.replace_extension("json.bak.tmp");
    const auto removeCopy = [&copy] {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
    };
    if (auto written = sys::writeFileSynced(copy, text); !written) {
        removeCopy();
        return sys::Errno{written.error()};
    }
    auto moved = move_to_backup(copy, path);
    if (!moved) removeCopy();
    return moved;
}

// Makes sure nothing the user had at `path` is lost when a settings file takes its place: a file
// that does not read as settings is copied to a new backup; an entry that cannot be read at all
// (a folder, a FIFO, a link to a device, an oversized or unreadable file) is moved to one. Returns
// the backup (nothing for a valid file or none), or errno when it could not be kept aside.
sys::Result<std::optional<std::filesystem::path>> keep_aside_what_does_not_read(
    const std::filesystem::path& path) {
    auto read = sys::readSmallFile(path, kMaxSettingsBytes);
    sys::Result<std::filesystem::path> kept = sys::Errno{ENOENT};
    if (read) {
        if (std::holds_alternative<Settings>(read_settings_text(*read)))
            return std::optional<std::filesystem::path>();
        kept = copy_to_backup(path, *read);
    } else if (read.error() == ENOENT) {
        return std::optional<std::filesystem::path>();
    } else {
        kept = move_to_backup(path, path);
    }
    if (!kept) return sys::Errno{kept.error()};
    return std::optional<std::filesystem::path>(*kept);
}

// A save writes settings.json.tmp through its name: a folder or FIFO left there would fail every
// save, and a link would be written through (to its target, created or emptied). Whatever is there
// that is not a plain file of its own is moved to a new backup name; when it cannot be, the write
// that follows says why.
void clear_temporary_name(const std::filesystem::path& temporary) {
    struct stat entry {};
    if (::lstat(temporary.c_str(), &entry) != 0) return;
    if (S_ISREG(entry.st_mode) && entry.st_nlink == 1) return;
    (void)move_to_backup(temporary, temporary);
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
    const auto failed = [](int err) { return kUnsaved + platform::os_error_sentence(err); };
    if (auto made = platform::create_folders(path.parent_path()); !made)
        return failed(made.error());
    // The user's file is replaced only once it is kept somewhere (or is valid settings anyway).
    if (auto kept = keep_aside_what_does_not_read(path); !kept)
        return std::string(kUnsavedToKeepFile) + platform::os_error_sentence(kept.error());
    std::filesystem::path temporary = path;
    temporary.replace_extension("json.tmp");
    clear_temporary_name(temporary);
    // A write or rename that fails (a full disk, a folder made read-only) leaves no temporary
    // file of its own behind (an empty settings.json.tmp was left); what the write could not
    // open (a folder kept there) stays.
    const auto failed_leaving_nothing = [&](int err) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(temporary, ignored)))
            std::filesystem::remove(temporary, ignored);
        return failed(err);
    };
    if (auto written = sys::writeFileSynced(temporary, settings_file_text(settings)); !written)
        return failed_leaving_nothing(written.error());
    if (auto replaced = sys::replaceFile(temporary, path); !replaced)
        return failed_leaving_nothing(replaced.error());
    return std::nullopt;
}

StartupSettings load_startup_settings(const std::filesystem::path& path) {
    StartupSettings loaded;
    auto read = sys::readSmallFile(path, kMaxSettingsBytes);
    if (read) {
        SettingsReading reading = read_settings_text(*read);
        if (auto* valid = std::get_if<Settings>(&reading)) loaded.settings = std::move(*valid);
    }
    // A file that does not read is copied aside, an entry that cannot be read moved aside, so the
    // next save cannot destroy the user's only copy. When that fails the entry stays, and every
    // save refuses to replace it and says why.
    if (auto kept = keep_aside_what_does_not_read(path); kept) loaded.setAside = *kept;
    fill_startup_defaults(loaded.settings);
    return loaded;
}

}  // namespace kovari::shell
