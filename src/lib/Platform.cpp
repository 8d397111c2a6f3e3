// The Linux layer of the shell.
#include "lib/Platform.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kovari::shell::platform {

namespace fs = std::filesystem;

// Unset, empty and non-UTF-8 values all come back as nothing, so callers need a single check. The
// value is copied because a later change to the environment may invalidate getenv's pointer.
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
    // A relative XDG_DATA_HOME such as "data" is ignored and the home folder decides instead.
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg);
    std::optional<std::string> home = env_var("HOME");
    if (!home) {
        // The password database is asked only when HOME gives nothing. Its entry lives in storage
        // that later lookups may overwrite, hence the copy.
        if (const passwd* entry = getpwuid(getuid());
            entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
            home = std::string(entry->pw_dir);
        }
    }
    if (!home) return std::nullopt;
    return fs::path(*home) / ".local" / "share";
}

std::optional<fs::path> current_exe() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) return std::nullopt;
    return exe;
}

// The link itself is examined, not its target, so a dangling symlink counts as existing. A path
// that cannot be examined counts as missing.
bool exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// Links are followed here, unlike in `exists`, so a dangling one is no file. Anything present that
// is not a folder passes, devices and FIFOs included.
bool is_file(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

// Keeps order and duplicates but drops empty and relative entries, which would depend on the
// current folder: "/usr/bin::bin:/bin" gives /usr/bin and /bin.
std::vector<fs::path> search_folders(std::string_view pathValue) {
    std::vector<fs::path> folders;
    while (true) {
        const std::size_t colon = pathValue.find(':');
        const std::string_view entry = pathValue.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        pathValue.remove_prefix(colon + 1);
    }
    return folders;
}

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These bounds apply to the second byte only; the lead bytes below narrow them to shut out
    // overlong forms, surrogates and values above U+10FFFF.
    unsigned int low = 0x80;
    unsigned int high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0, a second byte below 0xA0 would encode a value under U+0800, which fits in
        // two bytes.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned int next = byte(at + i);
        const unsigned int min = i == 1 ? low : 0x80;
        const unsigned int max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return 0;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence(text, at);
        // Zero must end the loop here, since adding it to `at` would never advance.
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// Each byte that starts no valid sequence becomes one U+FFFD and the scan resumes at the next
// byte. A cut-off E2 82 therefore gives two marks, and the output can outgrow the reserved size.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence(bytes, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

// Linux paths are arbitrary bytes, so this text may differ from the real name; open files by the
// path itself.
std::string path_text(const fs::path& path) {
    return lossy_utf8(path.native());
}

namespace {

std::optional<int> sync_folder(const fs::path& folder) {
    // The parent_path of a bare file name is empty and stands for the current folder.
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = ::fsync(fd);
    // Saved at once because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename itself has happened.
    if (result != 0 && err != EINVAL) return err;
    return std::nullopt;
}

}  // namespace

// Returns a descriptor the caller must close, or -1 with errno set. Folders give EISDIR and other
// special files EINVAL.
int open_regular_file(const fs::path& path, int flags, unsigned mode) {
    // O_NONBLOCK makes the open of a FIFO return at once; O_TRUNC is applied only once the entry
    // is known to be a regular file.
    const bool truncate = (flags & O_TRUNC) != 0;
    const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
               (truncate && ::ftruncate(fd, 0) != 0)) {
        err = errno;
    }
    if (err != 0) {
        ::close(fd);
        // Restored after the close, since callers read errno as the reason.
        errno = err;
        return -1;
    }
    return fd;
}

std::variant<std::string, int> read_small_file(const fs::path& path, std::size_t limit) {
    const int fd = open_regular_file(path, O_RDONLY);
    if (fd < 0) return errno;
    std::string text;
    char buffer[8192];
    int err = 0;
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            err = errno;
            break;
        }
        if (got == 0) break;
        // Checked before appending, so `text` never exceeds the limit even if the file grows
        // meanwhile. With a limit of 10000, reads of 8192 and 1808 bytes pass; one more byte gives
        // EFBIG.
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            err = EFBIG;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (err != 0) return err;
    return text;
}

// The target is truncated in place, so a failure part way leaves it incomplete. To keep the old
// content until the new is on disk, write to another path and then call `replace_file`.
std::optional<int> write_file_synced(const fs::path& path, std::string_view bytes) {
    const int fd = open_regular_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return err;
        }
        // write may take only part of the bytes; the loop continues from where it stopped.
        done += static_cast<std::size_t>(wrote);
    }
    // Errors in writing cached data to disk can first appear here, so success is not reported
    // earlier.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (::close(fd) != 0) return errno;
    return std::nullopt;
}

std::optional<int> replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno;
    // The result is dropped because the rename has already taken effect; the sync only helps it
    // survive a power loss.
    sync_folder(to.parent_path());
    return std::nullopt;
}

// A folder that already exists is no error.
std::optional<int> create_folders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error.value();
    return std::nullopt;
}

}  // namespace kovari::shell::platform
