// TempRoot: the one private per-user folder under which the Core puts its temporary files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kovari::TempRoot {

// $XDG_RUNTIME_DIR/kovari when that variable is set, else /tmp/kovari-<uid>; each is a shared
// private folder (System/PrivateFolder.hpp's rule). Otherwise a fresh unique folder made for this
// process. Computed once per process. The Core's own folders in it are sys::PrivateFolder owners.
const std::filesystem::path& path();

// A new folder with a unique name starting with `prefix`, mode 0700, inside the root; it is not
// locked and stays for the rest of the process and after.
std::optional<std::filesystem::path> uniqueFolder(const std::string& prefix);

}  // namespace kovari::TempRoot
