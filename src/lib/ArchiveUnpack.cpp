// Release archives read entry by entry with libarchive; every file and folder is created by this
// code below one folder descriptor, so nothing can be placed outside it or through a link.
#include "lib/ArchiveUnpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "System/UniqueFd.hpp"
#include "System/Utf8.hpp"
#include "System/WriteAll.hpp"
#include "base/Platform.hpp"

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
sys::UniqueFd open_folder(int root, const Components& parts, std::size_t count) {
    sys::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && current; ++i) {
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return sys::UniqueFd();
        current = sys::UniqueFd(::openat(current.get(), parts[i].c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return current;
}

// Why an archive is refused, as the user reads it: a Korean sentence, then the entry's name.
constexpr const char* kOutsidePath = "업데이트 파일에 폴더 밖을 가리키는 경로가 있어요";
constexpr const char* kNotPlain = "업데이트 파일에 파일도 폴더도 아닌 항목이 있어요";
constexpr const char* kNameless = "업데이트 파일에 이름 없는 파일이 있어요";
constexpr const char* kNoSize = "업데이트 파일에 크기가 적혀 있지 않은 파일이 있어요";
constexpr const char* kSparsePastSize =
    "업데이트 파일에 적힌 크기를 넘는 구간이 있는 파일이 있어요";
constexpr const char* kTwice = "업데이트 파일에 같은 이름의 항목이 두 번 있어요";
constexpr const char* kSizeMismatch = "업데이트 파일의 내용이 적힌 크기와 맞지 않아요";
constexpr const char* kNotWritten = "업데이트 파일의 항목을 풀지 못했어요";
constexpr const char* kTooManyEntries = "업데이트 파일에 항목이 너무 많아요";
constexpr const char* kTooLarge = "업데이트 파일을 풀면 너무 커요";

// libarchive's own description of its last error (it may have none), in brackets.
std::string reader_error(archive* reader) {
    const char* text = archive_error_string(reader);
    return "업데이트 파일을 읽지 못했어요 (" +
           sys::lossyUtf8(text != nullptr ? text : "unknown error") + ")";
}

std::string entry_error(std::string_view what, std::string_view name) {
    return std::string(what) + ": " + sys::lossyUtf8(name);
}

// An entry that could not be written: its name, then the system's reason.
std::string write_error(std::string_view name, int err) {
    return entry_error(kNotWritten, name) + ": " + platform::os_error_sentence(err);
}

// What one entry is, once its header has been checked: a folder or a file with its place.
struct CheckedEntry {
    Components parts;
    bool folder = false;
    std::uint64_t size = 0;  // a file's size, holes included
    std::uint64_t data = 0;  // the bytes its data blocks carry (less than `size` when sparse)
};

// Checks one header without touching the disk: a plain relative path, a regular file or a folder,
// a file size the header states. Returns the entry or why the archive is refused.
std::variant<CheckedEntry, std::string> check_entry(archive_entry* entry) {
    const char* rawName = archive_entry_pathname(entry);
    const std::string_view name = rawName == nullptr ? std::string_view() : rawName;
    std::optional<Components> parts = entry_components(name);
    if (!parts) return entry_error(kOutsidePath, name);
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
        return entry_error(kNotPlain, name);
    }
    CheckedEntry checked{std::move(*parts), type == AE_IFDIR};
    if (checked.folder) return checked;
    if (checked.parts.empty()) return entry_error(kNameless, name);
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0)
        return entry_error(kNoSize, name);
    checked.size = static_cast<std::uint64_t>(archive_entry_size(entry));
    // A sparse file's data covers only its map's regions; the rest are holes.
    checked.data = checked.size;
    if (archive_entry_sparse_reset(entry) > 0) {
        checked.data = 0;
        la_int64_t offset = 0, length = 0;
        while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK) {
            if (offset < 0 || length < 0 ||
                static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) >
                    checked.size)
                return entry_error(kSparsePastSize, name);
            checked.data += static_cast<std::uint64_t>(length);
        }
    }
    return checked;
}

// Copies the current entry's data into a new file `name` below `parent`, at the offsets the
// archive gives, and sets the file to the entry's size: a sparse file that ends in a hole has no
// data block there. Data that does not fit the entry's size or map refuses the archive.
std::optional<std::string> write_file(archive* reader, int parent, const CheckedEntry& checked,
                                      std::string_view entryName, mode_t mode) {
    const std::string& name = checked.parts.back();
    const sys::UniqueFd out(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        if (errno == EEXIST) return entry_error(kTwice, entryName);
        return write_error(entryName, errno);
    }
    std::uint64_t written = 0;
    while (true) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return reader_error(reader);
        written += size;
        if (offset < 0 || static_cast<std::uint64_t>(offset) + size > checked.size ||
            written > checked.data)
            return entry_error(kSizeMismatch, entryName);
        if (::lseek(out.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
            return write_error(entryName, errno);
        if (auto written =
                sys::writeAll(out.get(), std::string_view(static_cast<const char*>(block), size));
            !written)
            return write_error(entryName, written.error());
    }
    if (written != checked.data) return entry_error(kSizeMismatch, entryName);
    // The exact size (holes at the end included) and the exact mode, whatever the umask; set-id
    // and sticky bits never come from the archive. The whole folder is synced once at the end.
    struct stat made {};
    if (::ftruncate(out.get(), static_cast<off_t>(checked.size)) != 0 ||
        ::fchmod(out.get(), mode) != 0 || ::fstat(out.get(), &made) != 0)
        return write_error(entryName, errno);
    if (static_cast<std::uint64_t>(made.st_size) != checked.size)
        return entry_error(kSizeMismatch, entryName);
    return std::nullopt;
}

std::optional<std::string> unpack_entry(archive* reader, archive_entry* entry, int root) {
    auto checked = check_entry(entry);
    if (auto* refused = std::get_if<std::string>(&checked)) return *refused;
    const CheckedEntry& plain = std::get<CheckedEntry>(checked);
    const char* rawName = archive_entry_pathname(entry);
    const std::string_view name = rawName == nullptr ? std::string_view() : rawName;
    if (plain.folder) {
        const sys::UniqueFd folder = open_folder(root, plain.parts, plain.parts.size());
        if (!folder) return write_error(name, errno);
        return std::nullopt;
    }
    const sys::UniqueFd parent = open_folder(root, plain.parts, plain.parts.size() - 1);
    if (!parent) return write_error(name, errno);
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    return write_file(reader, parent.get(), plain, name, mode);
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// A reader of the .tar.gz at `path`, or why it cannot be read.
std::variant<Reader, std::string> open_archive(const fs::path& path) {
    Reader reader(archive_read_new(), archive_read_free);
    if (!reader) return std::string("업데이트 파일을 읽을 준비를 하지 못했어요");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), kReadBlock) != ARCHIVE_OK)
        return reader_error(reader.get());
    return reader;
}

// Calls `each` with every entry's header in order; stops at the first refusal.
std::optional<std::string> for_each_entry(
    const fs::path& path,
    const std::function<std::optional<std::string>(archive*, archive_entry*, std::size_t)>& each) {
    auto opened = open_archive(path);
    if (auto* failed = std::get_if<std::string>(&opened)) return *failed;
    archive* reader = std::get<Reader>(opened).get();
    for (std::size_t index = 0;; ++index) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return std::nullopt;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return reader_error(reader);
        if (auto refused = each(reader, entry, index)) return refused;
    }
}

std::string too_many_entries() {
    return std::string(kTooManyEntries) + " (" + std::to_string(kMaxArchiveEntries) + "개 넘음)";
}

// The first reading: every header checked, entries counted and sizes added up, nothing written,
// so an archive past the bounds is refused before the disk is touched.
std::optional<std::string> survey_archive(const fs::path& path) {
    std::uint64_t total = 0;
    return for_each_entry(
        path, [&](archive*, archive_entry* entry, std::size_t index) -> std::optional<std::string> {
            if (index >= kMaxArchiveEntries) return too_many_entries();
            auto checked = check_entry(entry);
            if (auto* refused = std::get_if<std::string>(&checked)) return *refused;
            total += std::get<CheckedEntry>(checked).size;
            if (total > kMaxUnpackedBytes)
                return std::string(kTooLarge) + " (" + std::to_string(kMaxUnpackedBytes >> 30) +
                       " GiB 넘음)";
            return std::nullopt;
        });
}

}  // namespace

std::optional<std::string> unpack_program_archive(const fs::path& archivePath,
                                                  const fs::path& into) {
    const sys::UniqueFd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return "업데이트를 풀 폴더를 열지 못했어요: " + platform::os_error_sentence(errno);
    if (auto refused = survey_archive(archivePath)) return refused;
    // The second reading writes; it checks each header again, as it is the one whose data lands.
    if (auto failed = for_each_entry(
            archivePath, [&](archive* reader, archive_entry* entry, std::size_t index) {
                return index >= kMaxArchiveEntries ? std::optional<std::string>(too_many_entries())
                                                   : unpack_entry(reader, entry, root.get());
            }))
        return failed;
    // One sync for the whole program folder instead of one per file.
    if (::syncfs(root.get()) != 0)
        return "업데이트를 푼 폴더를 디스크에 쓰지 못했어요: " + platform::os_error_sentence(errno);
    return std::nullopt;
}

}  // namespace kovari::shell
