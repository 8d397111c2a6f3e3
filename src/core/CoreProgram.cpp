// The Core program's place, asked of the environment and the running executable.
#include "core/CoreProgram.hpp"

#include <string>
#include <system_error>

#include "System/Environment.hpp"
#include "base/Platform.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;

std::optional<fs::path> find_core_exe() {
    if (auto named = sys::environmentVariable("KOVARI_PC")) return fs::path(*named);
    if (auto exe = sys::executablePath()) {
        const std::string program = "kovari-pc" + std::string(platform::kExeSuffix);
        std::error_code error;
        if (fs::path beside = exe->parent_path() / program;
            fs::exists(fs::symlink_status(beside, error)))
            return beside;
    }
    return std::nullopt;
}

}  // namespace kovari::shell
