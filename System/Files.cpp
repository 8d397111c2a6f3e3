/*
 * Opens, reads and replaces files on top of two building blocks: openRegularFile, which checks the
 * type of what it opened, and readCapped, which bounds what is kept. The whole-file and tail
 * readers join the two, while readAt works on a descriptor the caller already has. Durable writing
 * goes through writeAll and then syncAndClose; the atomic variant does this on a temporary and
 * ends in replaceFile. Errors travel up as the errno of the failed step.
 */
#include "System/Files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "System/WriteAll.hpp"

namespace kovari::sys {

namespace {

// "<file>" + temporaryMark + six characters mkostemp chooses: writeFileAtomically's temporaries.
constexpr std::string_view temporaryMark = ".tmp-";
// mkostemp demands these six characters at the very end of the name and overwrites them.
// isAtomicWriteTemporary relies on their count.
constexpr std::string_view temporaryPattern = "XXXXXX";

// Syncs and closes `fd`; the errno of the first step that failed.
Result<void> syncAndClose(UniqueFd fd) {
    // Delayed write errors can surface only here, so a successful write alone does not prove that
    // the bytes reached the disk.
    if (::fsync(fd.get()) != 0) return Errno{errno};
    // release() gives up the descriptor first, so that it is not closed a second time when fd goes
    // out of scope.
    if (::close(fd.release()) != 0) return Errno{errno};
    return {};
}

}  // namespace

Result<RegularFile> openRegularFile(int folder, const char* name, int flags, Links links,
                                    unsigned mode) {
    // O_NONBLOCK makes the open of a FIFO return at once; O_TRUNC waits for the type test.
    int openFlags = (flags & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::Refuse) openFlags |= O_NOFOLLOW;
    UniqueFd fd(::openat(folder, name, openFlags, static_cast<mode_t>(mode)));
    if (!fd) return Errno{errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Errno{errno};
    // The test uses fstat on the open descriptor, not the name, so the entry cannot be swapped
    // between test and use.
    if (!S_ISREG(st.st_mode)) return Errno{S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
    // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is masked out and
    // compared.
    if ((flags & O_ACCMODE) != O_RDONLY) {
        // Writers get plain blocking semantics (see the header's blocking rule).
        const int status = ::fcntl(fd.get(), F_GETFL);
        if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
            return Errno{errno};
        }
    }
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd.get(), 0) != 0) return Errno{errno};
    RegularFile file;
    file.fd = std::move(fd);
    // st was taken before the truncation, so its size no longer holds after one.
    file.size = (flags & O_TRUNC) != 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    return file;
}

Result<CappedRead> readCapped(int fd, std::size_t maxBytes, std::uint64_t sizeHint) {
    CappedRead result;
    // The smaller of the two is reserved, so a huge hint cannot claim more memory than the cap
    // allows.
    result.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(sizeHint, maxBytes)));
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Errno{errno};
        if (got == 0) return result;
        // Cannot wrap, as bytes never grows beyond maxBytes. With a cap of 100000 and a file of
        // 150000, a first read of 65536 leaves room for 34464; the next full read is cut to that
        // and sets cut.
        const std::size_t room = maxBytes - result.bytes.size();
        // A file of exactly maxBytes is not cut: the read after it returns 0 and ends the loop.
        // Once cut is set, the descriptor may stand beyond the last byte kept.
        if (static_cast<std::size_t>(got) > room) {
            result.bytes.append(buffer, room);
            result.cut = true;
            return result;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<std::size_t> readAt(int fd, void* into, std::size_t bytes, std::uint64_t offset) {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got =
            ::pread(fd, out + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Errno{errno};
        // End of file gives a short count, not an error: 10 bytes asked at offset 95 of a 100-byte
        // file return 5.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

Result<std::string> readSmallFile(int folder, const std::string& name, std::size_t limit,
                                  Links links) {
    Result<RegularFile> file = openRegularFile(folder, name, O_RDONLY, links);
    if (!file) return Errno{file.error()};
    Result<CappedRead> read = readCapped(file->fd.get(), limit, file->size);
    if (!read) return Errno{read.error()};
    // Judged by the bytes read, not by the reported size, so a file that grew after the open is
    // caught too.
    if (read->cut) return Errno{EFBIG};
    return std::move(read->bytes);
}

Result<CappedRead> readKernelFile(const std::filesystem::path& path, std::size_t maxBytes) {
    Result<RegularFile> file = openRegularFile(path, O_RDONLY);
    if (!file) return Errno{file.error()};
    return readCapped(file->fd.get(), maxBytes, file->size);
}

Result<std::string> readFileTail(const std::filesystem::path& path, std::size_t maxBytes,
                                 Links links) {
    Result<RegularFile> file = openRegularFile(path, O_RDONLY, links);
    if (!file) return Errno{file.error()};
    const std::uint64_t size = file->size;
    // Compared first because the unsigned subtraction would wrap for a short file. With size 1000
    // and maxBytes 300, 700 bytes are skipped and 300 read.
    const std::uint64_t skipped = size > maxBytes ? size - maxBytes : 0;
    if (skipped > 0 && ::lseek(file->fd.get(), static_cast<off_t>(skipped), SEEK_SET) < 0)
        return Errno{errno};
    // What was written after the open is not waited for: the bytes up to the size then.
    Result<CappedRead> read =
        readCapped(file->fd.get(), std::min<std::uint64_t>(size, maxBytes), size - skipped);
    if (!read) return Errno{read.error()};
    return std::move(read->bytes);
}

Result<void> writeFileSynced(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode) {
    Result<RegularFile> file =
        openRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC, Links::Follow, mode);
    if (!file) return Errno{file.error()};
    // The old content is already gone at this point, so a failure leaves a partly written file;
    // writeFileAtomically avoids that.
    if (auto written = writeAll(file->fd.get(), bytes); !written) return written;
    return syncAndClose(std::move(file->fd));
}

Result<void> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Errno{errno};
    // For a bare file name parent_path is empty, which syncFolder takes as the working folder.
    syncFolder(to.parent_path());
    return {};
}

Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 unsigned mode) {
    // Built beside the target because rename cannot cross file systems.
    std::string temporary = path.native();
    temporary.append(temporaryMark).append(temporaryPattern);
    // Writes the chosen name back into temporary, which the rename and the unlink below depend on.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return Errno{errno};
    Result<void> done;
    // mkostemp creates the file with mode 0600. fchmod sets the wanted mode exactly, whatever the
    // umask.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) done = Errno{errno};
    if (done) done = writeAll(fd.get(), bytes);
    // Must come before the rename, or a power loss could leave the final name on content that
    // never reached the disk.
    if (done) done = syncAndClose(std::move(fd));
    if (done) done = replaceFile(temporary, path);
    // done already holds the first failure, so the result of unlink cannot replace it. After
    // success the temporary name no longer exists.
    if (!done) ::unlink(temporary.c_str());
    return done;
}

bool isAtomicWriteTemporary(std::string_view entryName, std::string_view fileName) {
    // "a.txt.tmp-Ab12Cd" matches "a.txt": 5 + 5 + 6 = 16 characters. The last six are not
    // examined, only counted.
    return entryName.size() == fileName.size() + temporaryMark.size() + temporaryPattern.size() &&
           entryName.starts_with(fileName) &&
           entryName.substr(fileName.size()).starts_with(temporaryMark);
}

void syncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort by rule (see the header): the entries are in place whatever happens here.
    if (fd) (void)::fsync(fd.get());
}

}  // namespace kovari::sys
