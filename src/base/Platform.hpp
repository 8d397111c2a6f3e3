// The shell's Linux layer above System/: its platform names, the data folder, OS error texts and
// paths as page text. The file, UTF-8 and process rules shared with the Core are System's, called
// by their own names. Linux work that belongs to one feature (spawning the Core, probing hardware,
// swapping in an update, unpacking an archive) stays beside that feature; another platform
// replaces this file, System/ and those.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "System/Result.hpp"

namespace kovari::shell::platform {

inline constexpr std::string_view kOsName = "linux";        // app_info.os
inline constexpr std::string_view kUpdateTarget = "linux";  // {{target}} of the update address
inline constexpr std::string_view kUpdateArch = "x86_64";   // {{arch}}
inline constexpr std::string_view kExeSuffix = "";          // programs have no suffix here
inline constexpr std::string_view kNullDevice = "/dev/null";

// The operating system's message for `err` + " (os error N)", e.g. "Is a directory (os error 21)".
[[nodiscard]] std::string os_error_text(int err);
// The same for a standard-library error of the system's categories; else the error's own message.
[[nodiscard]] std::string os_error_text(const std::error_code& error);
// What the user reads for `err`: System's Korean sentence (sys::errnoSentence), then the system's
// own text in brackets, e.g. "그 자리에 폴더가 있어요 (Is a directory (os error 21))".
[[nodiscard]] std::string os_error_sentence(int err);

// The per-user data root: $XDG_DATA_HOME when absolute, else $HOME/.local/share (HOME from the
// environment or the password database); nothing when neither can be found.
[[nodiscard]] std::optional<std::filesystem::path> user_data_root();

// A path as text for the page: its bytes, with invalid UTF-8 replaced by U+FFFD (System's
// sys::lossyUtf8).
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// Creates `folder` with its missing parents.
sys::Result<void> create_folders(const std::filesystem::path& folder);

}  // namespace kovari::shell::platform
