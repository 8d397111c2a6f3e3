// The shell's Linux layer: environment, data folder, program search, OS error texts, and the
// shell's names for the file and UTF-8 rules of System/ (shared with the Core). Linux work that
// belongs to one feature (spawning the Core, probing hardware, swapping in an update, unpacking an
// archive) stays beside that feature; another platform replaces this file, System/ and those.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kovari::shell::platform {

inline constexpr std::string_view kOsName = "linux";        // app_info.os
inline constexpr std::string_view kUpdateTarget = "linux";  // {{target}} of the update address
inline constexpr std::string_view kUpdateArch = "x86_64";   // {{arch}}
inline constexpr std::string_view kExeSuffix = "";          // programs have no suffix here
inline constexpr std::string_view kNullDevice = "/dev/null";

// An environment variable that counts: set, valid UTF-8 and not empty; the value unchanged.
std::optional<std::string> env_var(const char* name);

// The operating system's message for `err` + " (os error N)", e.g. "Is a directory (os error 21)".
[[nodiscard]] std::string os_error_text(int err);

// The per-user data root: $XDG_DATA_HOME when absolute, else $HOME/.local/share (HOME from the
// environment or the password database); nothing when neither can be found.
std::optional<std::filesystem::path> user_data_root();

// Any file-system entry at `path`; errors count as "does not exist".
bool exists(const std::filesystem::path& path);
// Exists and is not a folder (symlinks followed); errors count as "not a file".
bool is_file(const std::filesystem::path& path);

// UTF-8 checks and the lossy decode used for Core output, paths and names shown on the page:
// invalid bytes become U+FFFD, one per maximal subpart (System/Utf8.hpp, the Core's rule too).
[[nodiscard]] bool is_valid_utf8(std::string_view text);
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// A path as text for the page: its bytes, with invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The file rules are System/Files.hpp's, under the shell's names.
// Opens `path` (symlinks followed) with `flags` only when it is a regular file. The open itself
// never blocks: a FIFO or a device in a file's place is refused (EISDIR for a folder, EINVAL for
// any other kind) instead of hanging the caller. Returns the descriptor (close-on-exec, blocking
// reads and writes) or -1 with errno set.
[[nodiscard]] int open_regular_file(const std::filesystem::path& path, int flags,
                                    unsigned mode = 0644);

// The whole content of a regular file of at most `limit` bytes, or errno (EFBIG past the limit;
// see open_regular_file for other kinds of entries).
[[nodiscard]] std::variant<std::string, int> read_small_file(const std::filesystem::path& path,
                                                             std::size_t limit);

// Writes `bytes` to `path` (created or truncated) and syncs it to disk. Returns errno on failure.
// Only a regular file (or a new one) is written; see open_regular_file.
std::optional<int> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// rename(2) over an existing file, then syncs the folder. Returns errno of the rename.
std::optional<int> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a folder's entries to disk, best effort: the rename or creation it follows stays
// whatever the sync says (the rule of System/Files.hpp).
void sync_folder(const std::filesystem::path& folder);

// Creates `folder` with its missing parents. Returns errno on failure.
std::optional<int> create_folders(const std::filesystem::path& folder);

}  // namespace kovari::shell::platform
