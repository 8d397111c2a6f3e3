// TempRoot: the one private per-user folder under which the Core puts its temporary files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "System/UniqueFd.hpp"

namespace kovari::TempRoot {

// $XDG_RUNTIME_DIR/kovari when that variable is set, else /tmp/kovari-<uid>; each is created with
// mode 0700 and used only when it is a real folder (no symbolic link) owned by this user with mode
// 0700. Otherwise a fresh unique folder made for this process. Computed once per process.
const std::filesystem::path& path();

// A private folder `name` directly inside `parent`: created 0700, or, when it exists, used only
// when it is a real folder owned by this user with mode 0700. None otherwise.
std::optional<std::filesystem::path> privateFolder(const std::filesystem::path& parent,
                                                   const std::string& name);

// A new folder with a unique name starting with `prefix`, mode 0700, inside the root.
std::optional<std::filesystem::path> uniqueFolder(const std::string& prefix);

// Creates `folder` (mode 0700) and locks it for as long as the returned owner holds it, so that a
// folder left by a process that was killed can be told apart from one still in use. Empty when it
// cannot be made (then nothing is locked). The descriptor is not inherited by started programs.
[[nodiscard]] sys::UniqueFd lockedFolder(const std::filesystem::path& folder);

// Removes every folder directly in the root whose name starts with `prefix` and that no running
// process holds locked: what a killed Core left behind. A folder in use is never touched.
void removeAbandoned(const std::string& prefix);

}  // namespace kovari::TempRoot
