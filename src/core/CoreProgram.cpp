// The Core program's place, asked of the environment and the running executable.
#include "core/CoreProgram.hpp"

#include <string>

#include "System/Environment.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;

std::optional<fs::path> find_core_exe() {
    if (auto named = platform::env_var("KOVARI_PC")) return fs::path(*named);
    if (auto exe = sys::executablePath()) {
        const std::string program = "kovari-pc" + std::string(platform::kExeSuffix);
        if (fs::path beside = exe->parent_path() / program; platform::exists(beside)) return beside;
    }
    return std::nullopt;
}

}  // namespace kovari::shell
