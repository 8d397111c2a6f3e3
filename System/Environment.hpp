// The facts of the running process and its user that both programs ask the operating system for:
// an environment variable, the home folder, this program's own path, and a program along PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovari::sys {

// The value of the variable of exactly this name, its bytes as set; none when it is unset or empty
// (an empty value is no setting: every reader of the environment in both programs takes it so).
[[nodiscard]] std::optional<std::string> environmentVariable(const char* name);

// Every variable of the process environment as (name, value), their bytes as set, in the order the
// environment holds them; an entry without '=' is left out. Names are read from the second byte on
// for the '=' so that a name may begin with one.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> environmentEntries();

// The user's home folder: $HOME when it is an absolute path, else the password database's entry
// for this user (read reentrantly); none when neither gives one.
[[nodiscard]] std::optional<std::filesystem::path> homeFolder();

// The running program's own path (/proc/self/exe); none when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> executablePath();

// An existing file, not a folder, that this process may run (links followed).
[[nodiscard]] bool isRunnableFile(const std::filesystem::path& path);

// The absolute folders of a PATH value, in order. Empty and relative entries are skipped, so that
// a stray ":" never makes the working folder a search place.
[[nodiscard]] std::vector<std::filesystem::path> searchFolders(std::string_view pathValue);

// The first runnable file named `name` in the folders of `pathValue`; none when there is none.
[[nodiscard]] std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                               std::string_view pathValue);

}  // namespace kovari::sys
