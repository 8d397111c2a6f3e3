// Files: regular files opened without blocking, capped reads, durable writes and replacements.
//
// One rule for every file either program opens by name: the open never blocks and only a regular
// file is taken, so a FIFO, a device or a folder put in a file's place is refused at once instead
// of hanging the caller. Functions return the errno of a failure and keep no state; any thread.
//
// Blocking rule: a descriptor opened only for reading stays O_NONBLOCK. Reads of a regular file
// ignore the flag, and the odd kernel file that would wait for data answers EAGAIN instead, so
// no reader waits on it and the fcntl calls that clear the flag are saved. A descriptor opened
// for writing is made blocking again, since it is handed on to writers that expect it.
//
// Kernel file rule: a /proc or /sys file is a regular file by type, but the size it reports says
// nothing of its content (0, or one page) and the content is made as it is read. Every reader here
// reads to the end of file and uses a size only to size its buffer, so a kernel file reads like
// any other, its limit being the bound; readKernelFile keeps the first bytes of one that may be
// longer than its reader needs (/proc/cpuinfo grows with the processors). One that would wait for
// data (/proc/kmsg) answers EAGAIN, an error, by the blocking rule.
//
// Folder sync rule: syncFolder is best effort and never fails its caller. It follows a rename or a
// creation that has already happened and stays whatever the sync says; a folder that cannot be
// opened or synced (some file systems refuse with EINVAL) only leaves the entry's power-loss window
// open, and reporting that as a failure would tell the caller that a replaced file was not
// replaced.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "System/Result.hpp"
#include "System/UniqueFd.hpp"

namespace kovari::sys {

// Whether a symbolic link in the final component is followed or refused (ELOOP).
enum class Links { Follow, Refuse };

// An open regular file and its size when opened.
struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `name` (relative to the folder descriptor `folder`; AT_FDCWD for the working folder; an
// absolute name ignores it) with `flags` only when it is a regular file. The open itself never
// blocks; a folder gives EISDIR, any other kind EINVAL; O_TRUNC is applied only once the entry is
// known to be a regular file. The descriptor is close-on-exec; blocking as the rule above says.
Result<RegularFile> openRegularFile(int folder, const char* name, int flags,
                                    Links links = Links::Follow, unsigned mode = 0644);
inline Result<RegularFile> openRegularFile(int folder, const std::string& name, int flags,
                                           Links links = Links::Follow, unsigned mode = 0644) {
    return openRegularFile(folder, name.c_str(), flags, links, mode);
}
inline Result<RegularFile> openRegularFile(const std::filesystem::path& path, int flags,
                                           Links links = Links::Follow, unsigned mode = 0644) {
    return openRegularFile(AT_FDCWD, path.c_str(), flags, links, mode);
}

// What a capped read got: at most the cap, and whether more was there.
struct CappedRead {
    std::string bytes;
    bool cut = false;
};

// Reads from the descriptor's position to its end, keeping at most `maxBytes`; `cut` says more
// was there. `sizeHint` (the file's size, when known) only sizes the buffer. Errno of a failed
// read.
Result<CappedRead> readCapped(int fd, std::size_t maxBytes, std::uint64_t sizeHint = 0);

// Reads `bytes` bytes at `offset` without moving the descriptor's position, going on after
// interruptions and partial reads. Returns how many were read (fewer at the end of the file), or
// the errno of a failed read.
Result<std::size_t> readAt(int fd, void* into, std::size_t bytes, std::uint64_t offset);

// The whole content of a regular file of at most `limit` bytes, or errno (EFBIG past the limit;
// see openRegularFile for other kinds of entries).
Result<std::string> readSmallFile(int folder, const std::string& name, std::size_t limit,
                                  Links links = Links::Follow);
inline Result<std::string> readSmallFile(const std::filesystem::path& path, std::size_t limit,
                                         Links links = Links::Follow) {
    return readSmallFile(AT_FDCWD, path.native(), limit, links);
}

// The first `maxBytes` of a kernel file (or any regular file; links followed): `cut` says more was
// there. Errno of a failed open or read.
Result<CappedRead> readKernelFile(const std::filesystem::path& path, std::size_t maxBytes);

// The last `maxBytes` of a regular file (all of it when shorter) as it was when opened: the end of
// a log. Errno on failure (see openRegularFile).
Result<std::string> readFileTail(const std::filesystem::path& path, std::size_t maxBytes,
                                 Links links = Links::Follow);

// Writes `bytes` to `path` (created with `mode`, or truncated; only a regular file) and syncs it
// to disk. Returns errno on failure.
Result<void> writeFileSynced(const std::filesystem::path& path, std::string_view bytes,
                             unsigned mode = 0644);

// rename(2) of `from` over `to`, then syncFolder of `to`'s folder. Returns errno of the rename.
Result<void> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces `path` at once with a file holding `bytes`: a new temporary "<path>.tmp-XXXXXX" beside
// it (mode `mode`), written and synced, renamed over `path`, its folder synced. On failure the
// temporary is removed and `path` is untouched; returns errno.
Result<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                 unsigned mode = 0644);

// Whether the entry `entryName` is a temporary writeFileAtomically made for the file `fileName` in
// the same folder: what a process killed between creating and renaming it leaves behind.
[[nodiscard]] bool isAtomicWriteTemporary(std::string_view entryName, std::string_view fileName);

// Flushes a folder's entries (a rename or a new file in it) to disk; best effort (see above).
// An empty path means the working folder.
void syncFolder(const std::filesystem::path& folder);

}  // namespace kovari::sys
