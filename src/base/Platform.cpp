// The Linux layer of the shell.
#include "base/Platform.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "System/Environment.hpp"
#include "System/Files.hpp"
#include "System/Utf8.hpp"

namespace kovari::shell::platform {

namespace fs = std::filesystem;

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string os_error_text(int err) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may not be the buffer.
    const char* message = strerror_r(err, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(err) + ")";
}

std::optional<fs::path> user_data_root() {
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    if (auto home = sys::homeFolder()) return *home / ".local" / "share";
    return std::nullopt;
}

bool exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

bool is_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

bool is_valid_utf8(std::string_view text) {
    return sys::isValidUtf8(text);
}

std::string lossy_utf8(std::string_view bytes) {
    return sys::lossyUtf8(bytes);
}

std::string path_text(const fs::path& path) {
    return lossy_utf8(path.native());
}

int open_regular_file(const fs::path& path, int flags, unsigned mode) {
    sys::RegularFile file = sys::openRegularFile(path, flags, sys::Links::Follow, mode);
    if (!file) {
        errno = file.error;
        return -1;
    }
    return file.fd.release();
}

std::variant<std::string, int> read_small_file(const fs::path& path, std::size_t limit) {
    return sys::readSmallFile(path, limit);
}

std::optional<int> write_file_synced(const fs::path& path, std::string_view bytes) {
    return sys::writeFileSynced(path, bytes);
}

std::optional<int> replace_file(const fs::path& from, const fs::path& to) {
    return sys::replaceFile(from, to);
}

void sync_folder(const fs::path& folder) {
    sys::syncFolder(folder);
}

std::optional<int> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error.value();
    return std::nullopt;
}

}  // namespace kovari::shell::platform
