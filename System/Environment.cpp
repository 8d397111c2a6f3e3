// The process's environment, home folder, own path and program search (Linux).
#include "System/Environment.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

// POSIX leaves this declaration to the program itself: no header is bound to declare environ.
extern char** environ;

namespace kovari::sys {

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    // A set but empty variable counts as unset, while environmentEntries keeps it: "A=" gives the
    // pair ("A", "").
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::vector<std::pair<std::string, std::string>> environmentEntries() {
    std::vector<std::pair<std::string, std::string>> entries;
    // The array ends with a null pointer, and environ itself can be null once the environment has
    // been cleared, hence both tests.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=', 1);
        if (equals == std::string_view::npos) continue;
        entries.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return entries;
}

namespace {

std::optional<std::filesystem::path> passwordHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit, and the fixed size is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null, so
    // both are tested. The strings of the entry lie in buffer, so the folder must be copied into
    // the path before this function returns.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> homeFolder() {
    if (auto home = environmentVariable("HOME"); home && home->starts_with('/'))
        return std::filesystem::path(*home);
    return passwordHome();
}

std::optional<std::filesystem::path> executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

bool isRunnableFile(const std::filesystem::path& path) {
    struct stat info {};
    // Folders are ruled out first because their execute bit means the right to enter them, so the
    // access test alone would accept them.
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> searchFolders(std::string_view pathValue) {
    std::vector<std::filesystem::path> folders;
    while (true) {
        const std::size_t colon = pathValue.find(':');
        // Without a further colon the count is npos and substr takes the whole rest.
        // "/usr/bin::lib:/bin" gives /usr/bin and /bin; an empty value makes one round and adds
        // nothing.
        const std::string_view entry = pathValue.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        pathValue.remove_prefix(colon + 1);
    }
    return folders;
}

std::optional<std::filesystem::path> findProgram(std::string_view name,
                                                 std::string_view pathValue) {
    // A slash would lead out of the searched folder: joining an absolute name with operator/ even
    // drops the folder altogether.
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (const auto& folder : searchFolders(pathValue))
        if (auto candidate = folder / name; isRunnableFile(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace kovari::sys
