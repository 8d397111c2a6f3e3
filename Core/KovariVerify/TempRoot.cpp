// The private temporary root: a shared private folder of this user (never one another user
// planted in a shared /tmp), else one made for this process.
#include "KovariVerify/TempRoot.hpp"

#include <unistd.h>

#include <cstdlib>

#include "System/Environment.hpp"
#include "System/PrivateFolder.hpp"

namespace kovari::TempRoot {
namespace {

std::optional<std::filesystem::path> makeUnique(const std::filesystem::path& parent,
                                                const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;  // mkdtemp makes it 0700
    return std::filesystem::path(pattern);
}

std::filesystem::path systemTemp() {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temp;
}

std::filesystem::path computeRoot() {
    if (auto runtime = sys::environmentVariable("XDG_RUNTIME_DIR");
        runtime && runtime->starts_with('/')) {
        if (auto folder = sys::sharedPrivateFolder(*runtime, "kovari")) return *folder;
    }
    if (auto folder =
            sys::sharedPrivateFolder(systemTemp(), "kovari-" + std::to_string(::geteuid())))
        return *folder;
    if (auto folder = makeUnique(systemTemp(), "kovari-")) return *folder;
    return systemTemp();
}

}  // namespace

const std::filesystem::path& path() {
    static const std::filesystem::path root = computeRoot();
    return root;
}

std::optional<std::filesystem::path> uniqueFolder(const std::string& prefix) {
    return makeUnique(path(), prefix);
}

}  // namespace kovari::TempRoot
