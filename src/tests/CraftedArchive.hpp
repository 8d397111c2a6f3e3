// Release archives (.tar.gz) with exactly the entries a test gives, as a hostile or careless
// packer could make them: links, FIFOs, paths outside the folder.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kovari::shell::shelltest {

// One entry of a crafted release archive.
struct ArchiveEntry {
    ArchiveEntry(std::string n, unsigned t = AE_IFREG, unsigned m = 0644, std::string c = {},
                 std::string l = {}, bool h = false)
        : name(std::move(n)),
          type(t),
          mode(m),
          content(std::move(c)),
          link(std::move(l)),
          hardlink(h) {}
    std::string name;
    unsigned type;
    unsigned mode;
    std::string content;
    std::string link;  // symlink target, or the hard link's original
    bool hardlink;
};

// A .tar.gz with exactly these entries, as a hostile or careless packer could make it.
inline void write_archive(const std::filesystem::path& path,
                          const std::vector<ArchiveEntry>& entries) {
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    archive_write_add_filter_gzip(out);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        archive_write_header(out, entry);
        if (!e.content.empty()) archive_write_data(out, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

}  // namespace kovari::shell::shelltest
