// Release archives read entry by entry with libarchive; every file and folder is created by this
// code below one folder descriptor, so nothing can be placed outside it or through a link.
#include "lib/ArchiveUnpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "System/UniqueFd.hpp"
#include "System/WriteAll.hpp"
#include "lib/Platform.hpp"

namespace kovari::shell {

namespace fs = std::filesystem;
using sys::UniqueFd;

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

using Components = std::vector<std::string>;

// The components of an entry's path, or nothing when it is not a plain relative path. A leading
// "./" and a trailing "/" are usual in tar files and mean nothing.
std::optional<Components> entry_components(std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    Components parts;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        const std::string_view part = name.substr(0, slash);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return parts;
}

// The folder made of the first `count` components below `root`, created where missing (0755).
// Never follows a link: only folders this unpacking made, or the root, are entered.
UniqueFd open_folder(int root, const Components& parts, std::size_t count) {
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && current; ++i) {
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return UniqueFd();
        current = UniqueFd(::openat(current.get(), parts[i].c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

// libarchive's own description of its last error (it may have none).
std::string reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return "the archive could not be read: " +
           std::string(text != nullptr ? text : "unknown error");
}

std::string entry_error(std::string_view what, std::string_view name) {
    return std::string(what) + ": " + platform::lossy_utf8(name);
}

// Copies the current entry's data into a new file `name` below `parent`.
std::optional<std::string> write_file(archive* reader, int parent, const std::string& name,
                                      std::string_view entryName, mode_t mode,
                                      std::uint64_t& unpacked) {
    const UniqueFd out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        if (errno == EEXIST) return entry_error("the archive names an entry twice", entryName);
        return entry_error(platform::os_error_text(errno), entryName);
    }
    while (true) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return reader_error(reader);
        unpacked += size;
        if (unpacked > kMaxUnpackedBytes) return std::string("the archive unpacks too large");
        // Sparse entries leave holes; the offset places each block.
        if (::lseek(out.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return entry_error(platform::os_error_text(errno), entryName);
        if (auto err =
                sys::writeAll(out.get(), std::string_view(static_cast<const char*>(block), size)))
            return entry_error(platform::os_error_text(*err), entryName);
    }
    // The exact mode, whatever the umask; set-id and sticky bits never come from the archive.
    if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)
        return entry_error(platform::os_error_text(errno), entryName);
    return std::nullopt;
}

std::optional<std::string> unpack_entry(archive* reader, archive_entry* entry, int root,
                                        std::uint64_t& unpacked) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string_view name = rawName == nullptr ? std::string_view() : rawName;
    const std::optional<Components> parts = entry_components(name);
    if (!parts) return entry_error("the archive holds a path outside its folder", name);
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
        return entry_error("the archive holds an entry that is not a file or a folder", name);
    }
    if (type == AE_IFDIR) {
        const UniqueFd folder = open_folder(root, *parts, parts->size());
        if (!folder) return entry_error(platform::os_error_text(errno), name);
        return std::nullopt;
    }
    if (parts->empty()) return entry_error("the archive holds a file without a name", name);
    const UniqueFd parent = open_folder(root, *parts, parts->size() - 1);
    if (!parent) return entry_error(platform::os_error_text(errno), name);
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    return write_file(reader, parent.get(), parts->back(), name, mode, unpacked);
}

}  // namespace

std::optional<std::string> unpack_program_archive(const fs::path& archivePath,
                                                  const fs::path& into) {
    const UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return "unpack folder: " + platform::os_error_text(errno);
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                        archive_read_free);
    if (!reader) return std::string("the archive reader did not start");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), kReadBlock) != ARCHIVE_OK)
        return reader_error(reader.get());
    std::uint64_t unpacked = 0;
    for (std::size_t entries = 0;; ++entries) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return reader_error(reader.get());
        if (entries >= kMaxArchiveEntries) return std::string("the archive holds too many entries");
        if (auto refused = unpack_entry(reader.get(), entry, root.get(), unpacked)) return refused;
    }
    return std::nullopt;
}

}  // namespace kovari::shell
