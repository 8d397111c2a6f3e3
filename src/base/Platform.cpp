// The Linux layer of the shell.
#include "base/Platform.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "System/Environment.hpp"
#include "System/ErrnoText.hpp"
#include "System/Utf8.hpp"

namespace kovari::shell::platform {

namespace fs = std::filesystem;

std::string os_error_text(int err) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may not be the buffer.
    const char* message = strerror_r(err, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& error) {
    // On Linux both categories carry errno numbers, so code 2 from either reads "No such file or
    // directory (os error 2)". Values of other categories are not errno and must not reach
    // strerror_r.
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

std::string os_error_sentence(int err) {
    return sys::errnoSentence(err) + " (" + os_error_text(err) + ")";
}

std::optional<fs::path> user_data_root() {
    // A relative XDG_DATA_HOME counts as unset, since its meaning would change with the working
    // directory; the home folder is then tried.
    if (auto xdg = sys::environmentVariable("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    if (auto home = sys::homeFolder()) return *home / ".local" / "share";
    return std::nullopt;
}

std::string path_text(const fs::path& path) {
    return sys::lossyUtf8(path.native());
}

sys::Result<void> create_folders(const fs::path& folder) {
    // Passing an error_code keeps create_directories from throwing. A folder that already exists
    // leaves it clear and counts as success.
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return sys::Errno{error.value()};
    return {};
}

}  // namespace kovari::shell::platform
