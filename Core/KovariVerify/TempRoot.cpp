// The private temporary root: checked with lstat so that a folder or link planted by another user
// in a shared /tmp is never used.
#include "KovariVerify/TempRoot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "System/Environment.hpp"
#include "System/FolderLock.hpp"

namespace kovari::TempRoot {
namespace {

bool isOurPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

std::optional<std::filesystem::path> makeUnique(const std::filesystem::path& parent,
                                                const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::nullopt;  // mkdtemp makes it 0700
    return std::filesystem::path(buffer.data());
}

std::filesystem::path systemTemp() {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path computeRoot() {
    if (auto runtime = sys::environmentVariable("XDG_RUNTIME_DIR");
        runtime && runtime->front() == '/') {
        if (auto folder = privateFolder(*runtime, "kovari")) return *folder;
    }
    if (auto folder = privateFolder(systemTemp(), "kovari-" + std::to_string(::geteuid())))
        return *folder;
    if (auto folder = makeUnique(systemTemp(), "kovari-")) return *folder;
    return systemTemp();
}

}  // namespace

std::optional<std::filesystem::path> privateFolder(const std::filesystem::path& parent,
                                                   const std::string& name) {
    std::filesystem::path folder = parent / name;
    if (::mkdir(folder.c_str(), 0700) == 0)
        ::chmod(folder.c_str(), 0700);  // the umask may have taken bits away
    else if (errno != EEXIST)
        return std::nullopt;
    if (!isOurPrivateFolder(folder)) return std::nullopt;
    return folder;
}

const std::filesystem::path& path() {
    static const std::filesystem::path root = computeRoot();
    return root;
}

std::optional<std::filesystem::path> uniqueFolder(const std::string& prefix) {
    return makeUnique(path(), prefix);
}

sys::UniqueFd lockedFolder(const std::filesystem::path& folder) {
    // A sweep may take a folder between its creation and its lock: then it is gone (or another
    // one) once the lock is ours, and a fresh one is made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        if (sys::UniqueFd fd = sys::lockFolder(folder)) return fd;
    }
    return {};
}

void removeAbandoned(const std::string& prefix) {
    sys::removeUnlocked(path(), prefix);
}

}  // namespace kovari::TempRoot
