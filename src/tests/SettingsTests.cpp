// Settings: strict reading, the exact file text, saving and start-up loading.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"
#include "lib/Settings.hpp"

namespace kovari::shell {
namespace {

using shelltest::read_text;
using shelltest::TempFolder;
using shelltest::write_text;

// Runs `run` with files limited to `bytes`, a stand-in for a full disk: a write past it fails
// with EFBIG (the signal it would raise is ignored meanwhile).
template <class Run>
auto under_file_size_limit(rlim_t bytes, Run run) {
    rlimit saved{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = run();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    return result;
}

const char* const kDefaultFile =
    "{\n"
    "  \"firstRunDone\": false,\n"
    "  \"tier\": \"default\",\n"
    "  \"modelsDir\": \"\",\n"
    "  \"modelFiles\": {},\n"
    "  \"knowledgeDir\": \"\",\n"
    "  \"theme\": \"night\",\n"
    "  \"copyGuardOff\": false,\n"
    "  \"gpuLayers\": null\n"
    "}";

TEST(Settings, DefaultsAfterStartUpAreTheTenLineFile) {
    Settings settings;
    fill_startup_defaults(settings);
    EXPECT_EQ(settings_file_text(settings), kDefaultFile);
}

TEST(Settings, FileTextEscapesAndSortsLikeJson) {
    Settings settings;
    settings.modelsDir = "C:\\models\\큰 모델";
    settings.modelFiles = {{"light", "/b/l.gguf"}, {"default", "/a/d.gguf"}};
    settings.theme = "a\"b\x01/c";
    settings.gpuLayers = -7;
    const std::string text = settings_file_text(settings);
    EXPECT_NE(text.find("\"modelsDir\": \"C:\\\\models\\\\큰 모델\""), std::string::npos);
    EXPECT_NE(text.find("  \"modelFiles\": {\n    \"default\": \"/a/d.gguf\",\n    \"light\": "
                        "\"/b/l.gguf\"\n  },"),
              std::string::npos);
    EXPECT_NE(text.find("\"theme\": \"a\\\"b\\u0001/c\""), std::string::npos);
    EXPECT_NE(text.find("\"gpuLayers\": -7\n}"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

TEST(Settings, ReadingTable) {
    struct Case {
        std::string text;
        bool accepted;
        std::string tier = "";
        std::optional<std::int64_t> gpuLayers = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"{}", true},
        {"{\"tier\":\"light\",\"other\":[1,{\"x\":2}]}", true, "light"},
        {"\xEF\xBB\xBF{\"tier\":\"light\"}", true, "light"},  // an editor's byte-order mark
        {"{\"gpuLayers\":32}", true, "", 32},
        {"{\"gpuLayers\":-9223372036854775808}", true, "", INT64_MIN},
        {"{\"gpuLayers\":9223372036854775807}", true, "", INT64_MAX},
        {"{\"gpuLayers\":null}", true},
        {"{\"gpuLayers\":9223372036854775808}", false},
        {"{\"gpuLayers\":12.0}", false},
        {"{\"gpuLayers\":1e2}", false},
        {"{\"gpuLayers\":\"3\"}", false},
        {"{\"tier\":null}", false},
        {"{\"firstRunDone\":1}", false},
        {"{\"modelFiles\":{\"a\":1}}", false},
        {"{\"modelFiles\":[]}", false},
        {"{\"tier\":\"a\",\"tier\":\"b\"}", false},
        {"{\"modelFiles\":{\"a\":\"x\",\"a\":\"y\"}}", false},
        {"{} x", false},
        {"{}   \n\t", true},
        {"[]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SettingsReading reading = read_settings_text(c.text);
        ASSERT_EQ(std::holds_alternative<Settings>(reading), c.accepted);
        if (!c.accepted) {
            EXPECT_FALSE(std::get<std::string>(reading).empty());
            continue;
        }
        EXPECT_EQ(std::get<Settings>(reading).tier, c.tier);
        EXPECT_EQ(std::get<Settings>(reading).gpuLayers, c.gpuLayers);
    }
}

TEST(Settings, MismatchNamesTheKeyAndWhatWasFound) {
    const SettingsReading reading = read_settings_value(nlohmann::json{{"tier", nullptr}});
    ASSERT_TRUE(std::holds_alternative<std::string>(reading));
    EXPECT_EQ(std::get<std::string>(reading),
              "invalid type: null, expected a string at key `tier`");
}

TEST(Settings, SaveWritesThroughTheTemporaryFile) {
    TempFolder folder;
    const auto path = folder / "deep/er/settings.json";
    Settings settings;
    settings.tier = "light";
    EXPECT_EQ(save_settings(path, settings), std::nullopt);
    EXPECT_EQ(read_text(path), settings_file_text(settings));
    EXPECT_FALSE(std::filesystem::exists(folder / "deep/er/settings.json.tmp"));
}

// Guards the empty settings.json.tmp a save on a full disk left behind: a write that fails after
// the temporary file was made (a file-size limit stands in for the full disk) removes it, and the
// file in place keeps the old settings.
TEST(Settings, FailedWriteLeavesNoTemporaryFile) {
    TempFolder folder;
    const auto path = folder / "settings.json";
    Settings old;
    old.theme = "night";
    ASSERT_EQ(save_settings(path, old), std::nullopt);
    Settings dawn = old;
    dawn.theme = "dawn";
    const auto refused = under_file_size_limit(16, [&] { return save_settings(path, dawn); });
    EXPECT_EQ(refused,
              std::string(kUnsaved) + "파일이 허용된 크기보다 커요 (File too large (os error 27))");
    EXPECT_EQ(read_text(path), settings_file_text(old));
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.tmp"));
}

// A folder at the temporary name is moved aside (see below); only when no backup name is left
// does it stay, and the save then fails with a Korean reason, the system's message in brackets
// (it once reached the Korean page as "Is a directory (os error 21)" alone).
TEST(Settings, SaveFailureGivesAKoreanReasonAndKeepsTheFile) {
    TempFolder folder;
    const auto path = folder / "settings.json";
    write_text(path, "{\"tier\":\"light\"}");
    shelltest::block_settings_saves(folder.path());
    EXPECT_EQ(save_settings(path, Settings{}),
              "설정을 저장하지 못했어요: 그 자리에 폴더가 있어요 (Is a directory (os error 21))");
    EXPECT_EQ(read_text(path), "{\"tier\":\"light\"}");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.json.tmp"));

    TempFolder other;
    write_text(other / "file", "x");
    EXPECT_EQ(save_settings(other / "file/settings.json", Settings{}),
              "설정을 저장하지 못했어요: 경로 중간에 폴더가 아닌 것이 있어요 (Not a directory (os "
              "error 20))");
}

// Guards the save that could never succeed again: a folder or FIFO left at settings.json.tmp failed
// every save, and a link there was written through to its target. Whatever is not a plain file of
// its own at that name is moved to a new backup name whole, and the save goes through.
TEST(Settings, SaveMovesAsideWhatOccupiesTheTemporaryName) {
    namespace fs = std::filesystem;
    struct Case {
        std::string name;
        std::function<void(const fs::path& tmp, const fs::path& outside)> make;
        fs::file_type kind;  // what the backup is afterwards
        std::string backup;  // its name
    };
    const std::vector<Case> cases = {
        {"folder", [](const fs::path& tmp, const fs::path&) { write_text(tmp / "inside", "kept"); },
         fs::file_type::directory, "settings.json.tmp.bak"},
        {"fifo",
         [](const fs::path& tmp, const fs::path&) { ASSERT_EQ(::mkfifo(tmp.c_str(), 0644), 0); },
         fs::file_type::fifo, "settings.json.tmp.bak"},
        {"link to a file",
         [](const fs::path& tmp, const fs::path& outside) {
             write_text(outside, "the user's");
             fs::create_symlink(outside, tmp);
         },
         fs::file_type::symlink, "settings.json.tmp.bak"},
        {"link to nothing",
         [](const fs::path& tmp, const fs::path& outside) { fs::create_symlink(outside, tmp); },
         fs::file_type::symlink, "settings.json.tmp.bak"},
        {"second name of a file",
         [](const fs::path& tmp, const fs::path& outside) {
             write_text(outside, "the user's");
             fs::create_hard_link(outside, tmp);
         },
         fs::file_type::regular, "settings.json.tmp.bak"},
        {"folder, first backup name taken",
         [](const fs::path& tmp, const fs::path&) {
             fs::create_directory(tmp);
             write_text(tmp.parent_path() / "settings.json.tmp.bak", "earlier");
         },
         fs::file_type::directory, "settings.json.tmp.bak.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto path = folder / "settings.json";
        const auto tmp = folder / "settings.json.tmp";
        const auto outside = folder / "elsewhere/file";
        fs::create_directories(outside.parent_path());
        if (c.kind == fs::file_type::directory) fs::create_directories(tmp);
        c.make(tmp, outside);
        const bool hadOutside = fs::exists(outside);
        Settings settings;
        settings.tier = "light";
        EXPECT_EQ(save_settings(path, settings), std::nullopt);
        EXPECT_EQ(read_text(path), settings_file_text(settings));
        EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
        EXPECT_EQ(fs::symlink_status(folder / c.backup).type(), c.kind);
        // Nothing outside the settings was written or made.
        EXPECT_EQ(fs::exists(outside), hadOutside);
        if (hadOutside) {
            EXPECT_EQ(read_text(outside), "the user's");
        }
        if (c.kind == fs::file_type::directory && c.backup == "settings.json.tmp.bak") {
            EXPECT_EQ(read_text(folder / c.backup / "inside"), "kept");
        }
    }
}

TEST(Settings, StartUpLoadTable) {
    struct Case {
        std::optional<std::string> file;  // nullopt: no file
        std::string tier;
        std::string theme;
        bool backedUp;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "default", "night", false},
        {"{\"tier\":\"\"}", "default", "night", false},
        {"{\"tier\":\"light\",\"theme\":\"dawn\"}", "light", "dawn", false},
        {"{\"tier\":\"light\",\"copyGuardOff\":\"yes\"}", "default", "night", true},
        {"{\"tier\":\"light\",\"tier\":\"light\"}", "default", "night", true},
        {"\xEF\xBB\xBF{\"tier\":\"light\"}", "light", "night", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(none)"));
        TempFolder folder;
        const auto path = folder / "settings.json";
        if (c.file) write_text(path, *c.file);
        const StartupSettings loaded = load_startup_settings(path);
        EXPECT_EQ(loaded.settings.tier, c.tier);
        EXPECT_EQ(loaded.settings.theme, c.theme);
        if (c.file) {
            EXPECT_EQ(read_text(path), *c.file);  // start-up never rewrites the file
        }
        // A file that does not read is kept beside it before any save can replace it, and the
        // page is told where (the wizard used to start again without a word).
        EXPECT_EQ(std::filesystem::exists(folder / "settings.json.bak"), c.backedUp);
        if (c.backedUp) {
            EXPECT_EQ(read_text(folder / "settings.json.bak"), *c.file);
            EXPECT_EQ(loaded.setAside, folder / "settings.json.bak");
        } else {
            EXPECT_EQ(loaded.setAside, std::nullopt);
        }
    }
}

// Guards start-up against a settings.json it cannot read: a folder in its place used to end the
// program, a FIFO hung it before any window. Each is moved aside whole, the defaults are used, and
// the next save puts a file in its place.
TEST(Settings, StartUpSetsAsideWhatCannotBeRead) {
    namespace fs = std::filesystem;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        fs::file_type kind;  // what settings.json.bak is afterwards
    };
    const std::vector<Case> cases = {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         fs::file_type::fifo},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         fs::file_type::symlink},
        {"oversized", [](const fs::path& p) { write_text(p, std::string(2 << 20, ' ')); },
         fs::file_type::regular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto path = folder / "settings.json";
        c.make(path);
        const auto [settings, setAside] = load_startup_settings(path);
        EXPECT_EQ(settings.tier, "default");
        EXPECT_EQ(settings.theme, "night");
        EXPECT_EQ(fs::symlink_status(folder / "settings.json.bak").type(), c.kind);
        EXPECT_EQ(setAside, folder / "settings.json.bak");
        EXPECT_EQ(save_settings(path, settings), std::nullopt);
        EXPECT_EQ(read_text(path), kDefaultFile);
    }
}

// Guards the recovery that overwrote the one backup each time and the folder named settings.json
// that made every save fail once a backup existed: earlier backups stay, the same text is kept
// once, and a save succeeds whatever occupies the name.
TEST(Settings, EarlierBackupsStayAndASaveGetsPastAnyEntry) {
    namespace fs = std::filesystem;
    TempFolder folder;
    const auto path = folder / "settings.json";
    write_text(folder / "settings.json.bak", "an earlier backup");
    write_text(path, "{broken");
    load_startup_settings(path);
    // The same text again: no second copy, and the copy already made is named.
    EXPECT_EQ(load_startup_settings(path).setAside, folder / "settings.json.bak.2");
    write_text(path, "{broken again");
    load_startup_settings(path);
    EXPECT_EQ(read_text(folder / "settings.json.bak"), "an earlier backup");
    EXPECT_EQ(read_text(folder / "settings.json.bak.2"), "{broken");
    EXPECT_EQ(read_text(folder / "settings.json.bak.3"), "{broken again");
    EXPECT_FALSE(fs::exists(folder / "settings.json.bak.4"));

    fs::remove(path);
    fs::create_directory(path);  // at start-up
    write_text(path / "inside", "kept");
    Settings settings = load_startup_settings(path).settings;
    EXPECT_EQ(read_text(folder / "settings.json.bak.4/inside"), "kept");
    EXPECT_EQ(save_settings(path, settings), std::nullopt);
    fs::remove(path);
    fs::create_directory(path);  // while the program runs
    settings.tier = "light";
    EXPECT_EQ(save_settings(path, settings), std::nullopt);
    EXPECT_EQ(read_text(path), settings_file_text(settings));
    EXPECT_EQ(fs::status(folder / "settings.json.bak.5").type(), fs::file_type::directory);
    EXPECT_EQ(read_text(folder / "settings.json.bak"), "an earlier backup");
}

// Guards the user's file when no copy of it can be made (here: a file size limit standing for a
// full disk): it is never replaced by a save, which says why; once a copy can be made, saving
// works again.
TEST(Settings, AFileThatCannotBeKeptIsNeverSavedOver) {
    TempFolder folder;
    const auto path = folder / "settings.json";
    const std::string users = "{\"tier\": \"light\", " + std::string(64 * 1024, ' ');
    write_text(path, users);
    Settings settings;
    const auto refused = under_file_size_limit(16 * 1024, [&] {
        settings = load_startup_settings(path).settings;
        return save_settings(path, settings);
    });
    EXPECT_EQ(refused, std::string(kUnsavedToKeepFile) +
                           "파일이 허용된 크기보다 커요 (File too large (os error 27))");
    EXPECT_EQ(read_text(path), users);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bak"));
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.bak.tmp"));

    EXPECT_EQ(save_settings(path, settings), std::nullopt);
    EXPECT_EQ(read_text(folder / "settings.json.bak"), users);
    EXPECT_EQ(read_text(path), settings_file_text(settings));
}

}  // namespace
}  // namespace kovari::shell
