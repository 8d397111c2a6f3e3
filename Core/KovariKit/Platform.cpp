/*
 * Looks up environment variables, finds executables and builds the reduced environment of child
 * processes from a table of rules for one operating system. The overloads that take a snapshot,
 * rules or a probe hold the logic; most shorter ones feed them a fresh snapshot. The live
 * two-argument search differs: it hands the work to System's findProgram and uses neither the
 * rules nor a probe. Nothing is kept between calls except constant tables built on first use.
 */
#include "KovariKit/Platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "KovariKit/Text.hpp"
#include "System/Environment.hpp"
#include "System/Utf8.hpp"

namespace kovari {

const PlatformRules& PlatformRules::windows() {
    // The values fill the struct's fields by position, so reordering the fields means reordering
    // both tables. SystemRoot and SYSTEMROOT are both listed because baseEnvironment compares
    // names exactly. The empty suffix is last, so a name that already ends in .exe is found as
    // given once the longer names have failed.
    static const PlatformRules rules{
        ";",
        "NUL",
        {".exe", ".cmd", ".bat", ""},
        {"SystemRoot", "SYSTEMROOT", "windir", "ComSpec", "PATHEXT", "TEMP", "TMP", "USERPROFILE",
         "APPDATA", "LOCALAPPDATA", "ProgramData", "ProgramFiles", "ProgramFiles(x86)",
         "NUMBER_OF_PROCESSORS"},
        false,
    };
    return rules;
}

// Child processes on Linux keep their locale, home, temporary folder and time zone; PATH is set
// by each caller anyway. Relative search-path entries would make the result depend on the working
// folder, so they are skipped.
const PlatformRules& PlatformRules::posix() {
    static const PlatformRules rules{
        ":",
        "/dev/null",
        {""},
        {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TMPDIR",
         "TZ"},
        true,
    };
    return rules;
}

const PlatformRules& PlatformRules::current() {
#ifdef _WIN32
    return windows();
#else
    return posix();
#endif
}

std::string_view Platform::pathSeparator() {
    return PlatformRules::current().pathSeparator;
}
std::string_view Platform::nullDevice() {
    return PlatformRules::current().nullDevice;
}
const std::vector<std::string>& Platform::executableSuffixes() {
    return PlatformRules::current().executableSuffixes;
}
const std::vector<std::string>& Platform::extraToolDirectories() {
    static const std::vector<std::string> none;
    return none;
}

// Each call copies the whole environment, so code that needs several values from one moment should
// take one snapshot and pass it to the overloads that accept it.
EnvironmentSnapshot Platform::processEnvironment() {
    EnvironmentSnapshot env;
    for (const auto& [name, value] : sys::environmentEntries())
        env.emplace_back(sys::lossyUtf8(name), sys::lossyUtf8(value));
    return env;
}

std::optional<std::string> Platform::environment(const EnvironmentSnapshot& env,
                                                 std::string_view name) {
    // The exact pass covers the whole snapshot before the caseless one starts. With Path=a ahead
    // of PATH=b, asking for PATH gives b; with Path=a alone it gives a.
    for (const auto& [key, value] : env) {
        if (key == name) return value;
    }
    const icu::UnicodeString wanted = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
    for (const auto& [key, value] : env) {
        const icu::UnicodeString candidate = icu::UnicodeString::fromUTF8(key);
        if (candidate.caseCompare(wanted, U_FOLD_CASE_DEFAULT) == 0) return value;
    }
    return std::nullopt;
}

std::optional<std::string> Platform::appToolsDirectory(const EnvironmentSnapshot& env) {
    for (const auto& [key, value] : env) {
        // The first exact entry settles the answer: an empty value returns none without looking at
        // later entries.
        if (key == "KOVARI_TOOLS_DIR") return value.empty() ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

std::optional<std::string> Platform::find(std::string_view name,
                                          const std::optional<std::string>& searchPath,
                                          const PlatformRules& rules, const RunnableProbe& probe) {
    std::vector<std::string> directories;
    if (searchPath) {
        for (std::string& entry : splitOn(*searchPath, rules.pathSeparator)) {
            // Under the posix rules, /usr/bin::bin:/opt/x leaves /usr/bin and /opt/x; the empty
            // entry and the relative bin are dropped.
            if (entry.empty()) continue;
            if (rules.absoluteEntriesOnly && !std::filesystem::path(entry).is_absolute()) continue;
            directories.push_back(std::move(entry));
        }
    }
    for (const std::string& extra : extraToolDirectories()) directories.push_back(extra);
    for (const std::string& directory : directories) {
        // Suffixes are the inner loop, so folder order wins over suffix order: with the Windows
        // rules, tool.bat in the first folder is chosen over tool.exe in the second.
        for (const std::string& suffix : rules.executableSuffixes) {
            const std::filesystem::path candidate =
                std::filesystem::path(directory) / (std::string(name) + suffix);
            if (probe(candidate)) return candidate.string();
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> Platform::baseEnvironment(const EnvironmentSnapshot& env,
                                                             const PlatformRules& rules) {
    std::map<std::string, std::string> base;
    for (const auto& [key, value] : env) {
        for (const std::string& wanted : rules.baseEnvironmentKeys) {
            // emplace keeps a value already stored, so the first of two entries with the same name
            // wins.
            if (key == wanted) base.emplace(key, value);
        }
    }
    return base;
}

std::optional<std::string> Platform::environment(std::string_view name) {
    return environment(processEnvironment(), name);
}

std::optional<std::string> Platform::searchPath() {
    return environment("PATH");
}

std::string Platform::defaultToolPath() {
    return searchPath().value_or("");
}

std::optional<std::string> Platform::appToolsDirectory() {
    return appToolsDirectory(processEnvironment());
}

// The live search is System's, the one the shell uses too; the rules above stay for the
// injected-rules form.
std::optional<std::string> Platform::find(std::string_view name,
                                          const std::optional<std::string>& searchPath) {
    // A missing search path ends here, while a present but empty one is still passed on to the
    // search.
    if (!searchPath) return std::nullopt;
    if (auto found = sys::findProgram(name, *searchPath)) return found->string();
    return std::nullopt;
}

bool Platform::isRunnable(const std::string& path) {
    return sys::isRunnableFile(path);
}

std::map<std::string, std::string> Platform::baseEnvironment() {
    return baseEnvironment(processEnvironment(), PlatformRules::current());
}

void Platform::forceKill(std::int32_t) {}

}  // namespace kovari
