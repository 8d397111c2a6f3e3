// FolderLock: work folders held by a running process, told apart from those a killed one left.
#pragma once

#include <filesystem>
#include <string_view>

#include "System/UniqueFd.hpp"

namespace kovari::sys {

// Locks the existing `folder` for as long as the returned descriptor stays open (not inherited by
// started programs). Empty when it cannot be opened, or when the name no longer leads to the
// folder locked (a sweep took it in between): the caller makes a fresh one.
UniqueFd lockFolder(const std::filesystem::path& folder);

// Removes every folder directly in `parent` whose name starts with `prefix` and that no running
// process holds locked: work a killed or interrupted process left behind. A folder in use, a link
// or one this user cannot open is never touched.
void removeUnlocked(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace kovari::sys
