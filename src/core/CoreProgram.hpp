// Where the Core program is: worked out anew on every call, nothing cached.
#pragma once

#include <filesystem>
#include <optional>

namespace kovari::shell {

// KOVARI_PC as given (not tested); else kovari-pc beside the running executable when it exists.
std::optional<std::filesystem::path> find_core_exe();

}  // namespace kovari::shell
