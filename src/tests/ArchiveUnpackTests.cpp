// Unpacking release archives: sparse files at their whole size, bounds checked before writing.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CraftedArchive.hpp"
#include "ShellTestSupport.hpp"
#include "lib/ArchiveUnpack.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using shelltest::read_text;
using shelltest::TempFolder;

// One regular file of an archive: its size, its content and the regions (offset, bytes) that carry
// data; the writer stores only those (given the whole content, holes included, it skips the holes).
struct FileEntry {
    std::string name;
    std::uint64_t size;
    std::string content;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> regions = {};
};

// A .tar.gz of these files, as bsdtar's engine writes them (pax; sparse regions as a sparse map).
void write_files(const fs::path& path, const std::vector<FileEntry>& files) {
    archive* out = archive_write_new();
    archive_write_set_format_pax(out);
    archive_write_add_filter_gzip(out);
    ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
    for (const FileEntry& file : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, file.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(file.size));
        for (const auto& [offset, length] : file.regions)
            archive_entry_sparse_add_entry(entry, static_cast<la_int64_t>(offset),
                                           static_cast<la_int64_t>(length));
        ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK);
        if (!file.content.empty())
            archive_write_data(out, file.content.data(), file.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(out);
    archive_write_free(out);
}

std::size_t entries_in(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(folder)) ++count;
    return count;
}

// Guards the update that installed a short file and reported success: a sparse file ending in a
// hole has no data block at its end, and was left 8,192 bytes long instead of 1,056,768.
TEST(ArchiveUnpack, SparseFilesGetTheirWholeSize) {
    const std::string data(8192, 'k');
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> regions;
        std::string expected;
    };
    const std::uint64_t size = 1056768;
    const std::vector<Case> cases = {
        {"hole at the end", {{0, 8192}}, data + std::string(size - 8192, '\0')},
        {"hole at the start", {{size - 8192, 8192}}, std::string(size - 8192, '\0') + data},
        {"holes around",
         {{4096, 8192}},
         std::string(4096, '\0') + data + std::string(size - 12288, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_files(folder / "release.tar.gz",
                    {{"kovari-pc", size, c.expected, c.regions}, {"plain", 5, "plain"}});
        fs::create_directory(folder / "out");
        ASSERT_EQ(unpack_program_archive(folder / "release.tar.gz", folder / "out"), std::nullopt);
        EXPECT_EQ(fs::file_size(folder / "out/kovari-pc"), size);
        EXPECT_TRUE(read_text(folder / "out/kovari-pc") == c.expected);
        EXPECT_EQ(read_text(folder / "out/plain"), "plain");
    }
}

// What GNU tar writes with -S (old GNU sparse headers and pax 1.0), when this file system keeps
// holes (else tar has no hole to see and the case says nothing).
TEST(ArchiveUnpack, GnuTarSparseArchives) {
    TempFolder folder;
    fs::create_directory(folder / "release");
    const auto sparse = folder / "release/kovari-pc";
    shelltest::write_text(sparse, std::string(8192, 'k'));
    fs::resize_file(sparse, 1056768);
    struct stat info {};
    ASSERT_EQ(::stat(sparse.c_str(), &info), 0);
    if (static_cast<std::uint64_t>(info.st_blocks) * 512 >= 1056768)
        GTEST_SKIP() << "this file system keeps no holes";
    for (const std::string format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        const auto archive = folder / (format + ".tar.gz");
        ASSERT_EQ(std::system(("tar -S --format=" + format + " -czf '" + archive.string() +
                               "' -C '" + (folder / "release").string() + "' .")
                                  .c_str()),
                  0);
        const auto out = folder / ("out-" + format);
        fs::create_directory(out);
        ASSERT_EQ(unpack_program_archive(archive, out), std::nullopt);
        EXPECT_EQ(fs::file_size(out / "kovari-pc"), 1056768u);
        EXPECT_TRUE(read_text(out / "kovari-pc") == read_text(sparse));
    }
}

// Guards the unpacker that wrote (and synced) every entry before counting: an archive of too many
// entries took minutes to refuse. Now it is refused before anything is written.
TEST(ArchiveUnpack, TooManyEntriesAreRefusedBeforeWriting) {
    TempFolder folder;
    std::vector<FileEntry> files;
    for (std::size_t i = 0; i <= kMaxArchiveEntries; ++i)
        files.push_back({"f" + std::to_string(i), 1, "x"});
    write_files(folder / "release.tar.gz", files);
    fs::create_directory(folder / "out");
    EXPECT_EQ(unpack_program_archive(folder / "release.tar.gz", folder / "out"),
              "업데이트 파일에 항목이 너무 많아요 (10000개 넘음)");
    EXPECT_EQ(entries_in(folder / "out"), 0u);

    // Sizes count whole, holes included: a sparse file past the bound is refused unwritten too.
    write_files(folder / "release.tar.gz",
                {{"small", 1, "x"}, {"huge", kMaxUnpackedBytes + 1, "x", {{0, 1}}}});
    EXPECT_EQ(unpack_program_archive(folder / "release.tar.gz", folder / "out"),
              "업데이트 파일을 풀면 너무 커요 (4 GiB 넘음)");
    EXPECT_EQ(entries_in(folder / "out"), 0u);
}

// Guards the reasons that reached the Korean page in English ("the archive holds an entry that is
// not a file or a folder: …"): every refusal the user reads is a Korean sentence, the entry's name
// or the system's own text after it.
TEST(ArchiveUnpack, EveryRefusalIsAKoreanSentence) {
    using shelltest::ArchiveEntry;
    struct Case {
        std::string name;
        std::vector<ArchiveEntry> entries;  // none: the archive is not a .tar.gz at all
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"link",
         {{"kovari-pc"}, {"etc", AE_IFLNK, 0777, "", "/etc"}},
         "업데이트 파일에 파일도 폴더도 아닌 항목이 있어요: etc"},
        {"outside",
         {{"../escaped"}},
         "업데이트 파일에 폴더 밖을 가리키는 경로가 있어요: ../escaped"},
        {"twice",
         {{"kovari-pc"}, {"./kovari-pc"}},
         "업데이트 파일에 같은 이름의 항목이 두 번 있어요: ./kovari-pc"},
        {"below a file",
         {{"kovari-pc"}, {"kovari-pc/lib.so"}},
         "업데이트 파일의 항목을 풀지 못했어요: kovari-pc/lib.so: 경로 중간에 폴더가 아닌 것이 "
         "있어요 (Not a directory (os error 20))"},
        {"not an archive", {}, "업데이트 파일을 읽지 못했어요 ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path path = folder / "release.tar.gz";
        if (c.entries.empty())
            shelltest::write_text(path, "no archive");
        else
            shelltest::write_archive(path, c.entries);
        fs::create_directory(folder / "out");
        const auto refused = unpack_program_archive(path, folder / "out");
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->substr(0, c.reason.size()), c.reason);
        if (c.entries.empty()) {
            EXPECT_EQ(refused->back(), ')') << *refused;
        }
    }
}

}  // namespace
}  // namespace kovari::shell
