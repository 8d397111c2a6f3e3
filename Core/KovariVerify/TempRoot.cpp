// The private temporary root: a shared private folder of this user (never one another user
// planted in a shared /tmp), else one made and held by this process.
#include "KovariVerify/TempRoot.hpp"

#include <unistd.h>

#include <atomic>

#include "System/Environment.hpp"

namespace kovari::TempRoot {
namespace {

std::filesystem::path systemTemp() {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temp;
}

// The root's path and, when it is this process's own, the owner that holds and removes it.
struct Root {
    std::filesystem::path path;
    sys::PrivateFolder own;
};

Root computeRoot() {
    if (auto runtime = sys::environmentVariable("XDG_RUNTIME_DIR");
        runtime && runtime->starts_with('/')) {
        if (auto folder = sys::sharedPrivateFolder(*runtime, "kovari")) return {*folder, {}};
    }
    if (auto folder =
            sys::sharedPrivateFolder(systemTemp(), "kovari-" + std::to_string(::geteuid())))
        return {*folder, {}};
    if (auto own = sys::PrivateFolder::createUnique(systemTemp(), processRootPrefix)) {
        std::filesystem::path folder = own.path();
        return {std::move(folder), std::move(own)};
    }
    return {systemTemp(), {}};
}

Root& root() {
    static Root made = computeRoot();
    return made;
}

// Whether root() has been made (and so whether there can be a root of this process to remove).
std::atomic<bool> rootMade{false};

}  // namespace

const std::filesystem::path& path() {
    const Root& made = root();
    rootMade = true;
    return made.path;
}

void removeOwnRoot() {
    if (rootMade) root().own.remove();
}

sys::PrivateFolder uniqueFolder(std::string_view prefix) {
    return sys::PrivateFolder::createUnique(path(), prefix);
}

void removeAbandoned(std::initializer_list<std::string_view> prefixes, std::stop_token stop) {
    sys::removeAbandoned(systemTemp(), processRootPrefix, stop);
    for (const std::string_view prefix : prefixes) {
        if (stop.stop_requested()) return;
        sys::removeAbandoned(path(), prefix, stop);
    }
}

}  // namespace kovari::TempRoot
