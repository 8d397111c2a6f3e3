// PrivateFolder: private (0700) temporary folders, held locked by their owner and removed with it;
// the sweep of those a killed process left; the shared private roots they go in.
//
// Lock rule: an owner holds an flock on its folder's descriptor for as long as it lives; the kernel
// drops it with the process however that ends, so a folder nobody holds is one a dead process left.
// Sweep rule: removeAbandoned takes only a real folder (no link) of this user that nobody holds;
// a folder in use, a link, another user's folder or one this user cannot open is never touched.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "System/Result.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys {

// A new folder of this process: made 0700 whatever the umask, locked while this owner lives, and
// removed with all it holds when the owner goes (or remove() is called). Move-only; not shared
// across threads.
class PrivateFolder {
public:
    // Makes exactly `folder`; something already there under that name is refused (EEXIST).
    [[nodiscard]] static PrivateFolder create(const std::filesystem::path& folder);
    // Makes a folder with a fresh name "<prefix>XXXXXX" inside `parent`.
    [[nodiscard]] static PrivateFolder createUnique(const std::filesystem::path& parent,
                                                    std::string_view prefix);

    PrivateFolder() = default;
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() { remove(); }

    explicit operator bool() const { return static_cast<bool>(lock_); }
    // The folder's path; empty when none was made.
    const std::filesystem::path& path() const { return path_; }
    // The errno of a failed creation (0 otherwise).
    int error() const { return error_; }
    // Removes the folder by its name with all it holds, then lets go of the lock; failures are
    // ignored. Once removed the owner is empty.
    void remove();

private:
    explicit PrivateFolder(Result<std::pair<std::filesystem::path, UniqueFd>> made);

    std::filesystem::path path_;
    UniqueFd lock_;
    int error_ = 0;
};

// `parent`/`name`, a folder of this user shared by name and never locked or removed (the roots
// that owned folders go in): made 0700, or, when it is there, taken only when it is a real folder
// (no link) owned by this user with mode 0700 — what another user planted in a shared /tmp is not.
[[nodiscard]] std::optional<std::filesystem::path> sharedPrivateFolder(
    const std::filesystem::path& parent, const std::string& name);

// How many entries of `parent` one sweep looks at, at most; what lies past them waits for a later
// sweep.
inline constexpr std::size_t maxSweptEntries = 1'000'000;

// Removes every folder directly in `parent` whose name starts with `prefix` and that the sweep
// rule above allows: what a killed or interrupted process left behind. Ends, between two folders,
// once `stop` is requested.
void removeAbandoned(const std::filesystem::path& parent, std::string_view prefix,
                     std::stop_token stop = {});

}  // namespace kovari::sys
