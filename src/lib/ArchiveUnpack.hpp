// Unpacking a release archive (.tar.gz) into a fresh program folder: regular files and folders
// only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kovari::shell {

// Bounds of one archive, past which it is refused whole: what a program folder can hold.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{4} << 30;
inline constexpr std::size_t kMaxArchiveEntries = 10000;

// Unpacks `archive` into the existing, empty folder `into`. Every entry must be a regular file or
// a folder whose path stays inside `into` (no absolute path, no "..", no links, devices or FIFOs);
// files get mode 0755 or 0644 (executable or not), folders 0755, so no set-id bit, sticky bit or
// group or world write permission goes in. The headers are read and checked (count, paths, kinds,
// sizes) before anything is written; every file gets exactly its entry's size (a sparse file's
// trailing hole included) and data that does not match it refuses the archive; the folder is
// synced once at the end. Returns why the archive was refused or could not be unpacked (a Korean
// sentence for the user, the entry's name or the system's own text after it), nothing on success.
// On a failure `into` may hold part of the archive; the caller removes it.
std::optional<std::string> unpack_program_archive(const std::filesystem::path& archive,
                                                  const std::filesystem::path& into);

}  // namespace kovari::shell
