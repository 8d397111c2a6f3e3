// Platform: executable search, environment lookup, the base environment of child processes, the
// null device and the tools folder.
//
// The algorithms take their inputs (an environment snapshot, the rules of one operating system and
// a file probe) so that the Windows rules are tested on Linux; the members without those arguments
// read the live process environment and file system on every call, with this build's rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovari {

// The process environment as (name, value) pairs, names spelled as the system reports them.
using EnvironmentSnapshot = std::vector<std::pair<std::string, std::string>>;
// Whether a path is an existing, runnable file (not a folder).
using RunnableProbe = std::function<bool(const std::filesystem::path&)>;

// The facts of one operating system that the search and environment rules depend on.
struct PlatformRules {
    std::string pathSeparator;                     // between search-path entries
    std::string nullDevice;                        // the file name of the null device
    std::vector<std::string> executableSuffixes;   // tried in order within each folder
    std::vector<std::string> baseEnvironmentKeys;  // inherited by child processes (exact names)
    bool absoluteEntriesOnly = false;              // skip relative search-path entries

    // ";", "NUL", ".exe .cmd .bat ''", the fourteen Windows keys.
    static const PlatformRules& windows();
    // ":", "/dev/null", no suffixes, PATH HOME USER LOGNAME LANG LC_* TMPDIR TZ, absolute entries.
    static const PlatformRules& posix();
    // The rules of this build.
    static const PlatformRules& current();
};

struct Platform {
    static std::string_view pathSeparator();
    static std::string_view nullDevice();
    static const std::vector<std::string>& executableSuffixes();
    // Folders searched after the search path (none).
    static const std::vector<std::string>& extraToolDirectories();

    // The variable of exactly this name (an empty value counts), else the first whose name equals
    // it ignoring case; none otherwise.
    static std::optional<std::string> environment(std::string_view name);
    static std::optional<std::string> searchPath();  // environment("PATH")
    static std::string defaultToolPath();            // environment("PATH") or ""
    // KOVARI_TOOLS_DIR by its exact name; none when unset or empty.
    static std::optional<std::string> appToolsDirectory();
    // The first runnable file for `name` along the search path: sys::findProgram, the one search
    // of both programs; none when nothing qualifies or there is no search path.
    static std::optional<std::string> find(std::string_view name,
                                           const std::optional<std::string>& searchPath);
    static bool isRunnable(const std::string& path);
    // The process environment reduced to the base-environment keys (case-sensitive).
    static std::map<std::string, std::string> baseEnvironment();
    // Does nothing: child processes are stopped by their owners (the tool runner's process group).
    static void forceKill(std::int32_t processId);

    // A snapshot of the live process environment (sys::environmentEntries, as UTF-8).
    static EnvironmentSnapshot processEnvironment();

    // The same rules over injected inputs: how the search and the environment behave under each
    // operating system's rules, so that the Windows rules are tested on Linux.
    static std::optional<std::string> environment(const EnvironmentSnapshot& env,
                                                  std::string_view name);
    static std::optional<std::string> appToolsDirectory(const EnvironmentSnapshot& env);
    static std::optional<std::string> find(std::string_view name,
                                           const std::optional<std::string>& searchPath,
                                           const PlatformRules& rules, const RunnableProbe& probe);
    static std::map<std::string, std::string> baseEnvironment(const EnvironmentSnapshot& env,
                                                              const PlatformRules& rules);
};

}  // namespace kovari
