// TempRoot: the one private per-user folder under which the Core puts its temporary files.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <string_view>

#include "System/PrivateFolder.hpp"

namespace kovari::TempRoot {

// The start of the name of a root made for one process (see path()).
inline constexpr std::string_view processRootPrefix = "kovari-core-";

// $XDG_RUNTIME_DIR/kovari when that variable is set, else /tmp/kovari-<uid>; each is a shared
// private folder (System/PrivateFolder.hpp's rule). When both are taken (another user's folder,
// a link), a root of this process: "kovari-core-XXXXXX" in the system's temporary folder, locked
// while the process lives and removed by removeOwnRoot at its end (one a killed process left goes
// in a later start's removeAbandoned). Computed once per process. The Core's own folders in it
// are sys::PrivateFolder owners.
const std::filesystem::path& path();

// At the process's end (the Core leaves without static destructors): removes a root of this
// process with all it holds; nothing for a shared root. Called once, by the main thread.
void removeOwnRoot();

// A new folder "<prefix>XXXXXX" inside the root, mode 0700, locked while its owner lives and
// removed with it; empty (see sys::PrivateFolder::error) when it cannot be made.
sys::PrivateFolder uniqueFolder(std::string_view prefix);

// Removes what killed processes left: the roots of processes (processRootPrefix) in the system's
// temporary folder, then the folders inside the root whose names start with one of `prefixes`;
// only those nobody holds (sys::removeAbandoned's rule). Ends early when `stop` is requested.
void removeAbandoned(std::initializer_list<std::string_view> prefixes, std::stop_token stop = {});

}  // namespace kovari::TempRoot
