// Set-up of the application state and the settings change protocol.
#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"
#include "System/Utf8.hpp"
#include "base/Platform.hpp"
#include "lib/AppState.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using shelltest::read_text;
using shelltest::ScopedEnv;
using shelltest::TempFolder;
using shelltest::write_text;

// The folder comes from KOVARI_DATA_DIR, then XDG_DATA_HOME, then HOME. Each inner block sets its
// variables for one check, and they are put back when it ends.
TEST(SetupApp, DataFolderChoices) {
    TempFolder home;
    ScopedEnv xdg("XDG_DATA_HOME", (home / "xdg").string());
    {
        // An empty variable counts as unset, so the XDG folder is used.
        ScopedEnv empty("KOVARI_DATA_DIR", "");
        EXPECT_EQ(resolve_data_dir(), home / "xdg/com.halvendt.kovari.pc");
    }
    {
        ScopedEnv relative("KOVARI_DATA_DIR", "rel/data");
        EXPECT_EQ(resolve_data_dir(), fs::path("rel/data"));  // used as given
    }
    ScopedEnv unset("KOVARI_DATA_DIR", std::nullopt);
    {
        // Hides the XDG value set at the top of the test, which leaves HOME with .local/share as
        // the last choice.
        ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
        ScopedEnv user("HOME", (home / "user").string());
        EXPECT_EQ(resolve_data_dir(), home / "user/.local/share/com.halvendt.kovari.pc");
    }
}

TEST(SetupApp, CreatesNestedFoldersAndLoadsSettings) {
    TempFolder folder;
    ScopedEnv data("KOVARI_DATA_DIR", (folder / "a/b/c").string());
    // The empty tier and the absent theme are there to be filled in: they load as default and
    // night, while gpuLayers keeps its 4.
    write_text(folder / "a/b/c/settings.json", R"({"tier":"","gpuLayers":4})");
    auto result = setup_app();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppState>>(result));
    AppState& state = *std::get<std::unique_ptr<AppState>>(result);
    EXPECT_EQ(state.data_dir, folder / "a/b/c");
    const Settings settings = settings_snapshot(state);
    EXPECT_EQ(settings.tier, "default");
    EXPECT_EQ(settings.theme, "night");
    EXPECT_EQ(settings.gpuLayers, 4);
    // The text is the version of the bundled catalog and has to change together with it.
    EXPECT_EQ(state.catalog.version, "pc-models-3");
    EXPECT_TRUE(state.resource_dir.has_value());
    EXPECT_EQ(state.settings_set_aside, std::nullopt);

    // A settings.json that does not read: the defaults, and where the old file was kept.
    write_text(folder / "a/b/c/settings.json", "{broken");
    // The assignment destroys the first AppState, so the reference state dangles from here on and
    // the checks below use again.
    result = setup_app();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<AppState>>(result));
    AppState& again = *std::get<std::unique_ptr<AppState>>(result);
    EXPECT_EQ(settings_snapshot(again).gpuLayers, std::nullopt);
    // The unreadable file is kept beside the original name with .bak added, and the state records
    // that path.
    EXPECT_EQ(again.settings_set_aside, folder / "a/b/c/settings.json.bak");
}

TEST(SetupApp, AFolderBelowAFileFails) {
    TempFolder folder;
    // A regular file stands where a folder is needed, so creating file/data fails with ENOTDIR,
    // which is the number 20 in the message.
    write_text(folder / "file", "x");
    ScopedEnv data("KOVARI_DATA_DIR", (folder / "file/data").string());
    auto result = setup_app();
    ASSERT_TRUE(std::holds_alternative<SetupError>(result));
    const SetupError& error = std::get<SetupError>(result);
    // Guards a start that stopped with the system's English words: the user reads which folder,
    // why (in Korean in every locale), and which file is in the way.
    EXPECT_EQ(error.message, "경로 중간에 폴더가 아닌 것이 있어요, 오류 번호 20");
    EXPECT_EQ(setup_failure_text(error),
              "설정과 모델을 둘 데이터 폴더를 만들지 못했어요: " + (folder / "file/data").string() +
                  "\n(경로 중간에 폴더가 아닌 것이 있어요, 오류 번호 20)\n\n폴더가 있어야 할 "
                  "자리에 파일이 있어요: " +
                  (folder / "file").string() +
                  "\n그 파일을 옮기거나 이름을 바꾼 뒤 다시 시작해 주세요.\n다른 곳에 두려면 환경 "
                  "변수 KOVARI_DATA_DIR에 쓸 수 있는 폴더를 적어 주세요.");
}

// The steps share one state and build on each other: each refusal is checked against the tier
// light saved first. Poisoning comes last because every change after it is refused.
TEST(ChangeSettings, SavesBeforeSwappingAndRefusesOnAPoisonedLock) {
    TempFolder folder;
    AppState state;
    state.data_dir = folder.path();
    // An edit returns no value to accept its change or a text to refuse it. The result is then the
    // new settings or the text of the error.
    auto changed = change_settings(state, [](Settings& s) -> std::optional<std::string> {
        s.tier = "light";
        return std::nullopt;
    });
    ASSERT_TRUE(std::holds_alternative<Settings>(changed));
    EXPECT_EQ(settings_snapshot(state).tier, "light");
    EXPECT_NE(read_text(folder / "settings.json").find("\"tier\": \"light\""), std::string::npos);

    // A failed save leaves memory as it was.
    shelltest::block_settings_saves(folder.path());
    changed = change_settings(state, [](Settings& s) -> std::optional<std::string> {
        s.tier = "default";
        return std::nullopt;
    });
    EXPECT_EQ(std::get<std::string>(changed),
              "설정을 저장하지 못했어요: 그 자리에 폴더가 있어요 (Is a directory (os error 21))");
    // The edit had set default, so light shows that it worked on a copy that was dropped when the
    // save failed.
    EXPECT_EQ(settings_snapshot(state).tier, "light");

    // An edit's own refusal changes nothing.
    changed = change_settings(state, [](Settings&) -> std::optional<std::string> { return "no"; });
    EXPECT_EQ(std::get<std::string>(changed), "no");

    // The edit that follows would accept, so the error can come just from the lock.
    state.settings.poison();
    changed = change_settings(state,
                              [](Settings&) -> std::optional<std::string> { return std::nullopt; });
    EXPECT_EQ(std::get<std::string>(changed), "설정 잠금 오류");
}

// The guard is destroyed while the exception unwinds the stack, and that is how the lock learns
// that its holder failed.
TEST(Locked, AnExceptionEscapingAHolderPoisonsTheLock) {
    Locked<int> value(1);
    try {
        // The result is an optional guard, so the first star below opens the optional and the
        // second reaches the int.
        auto guard = value.lock();
        **guard = 2;
        throw std::runtime_error("failed while holding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.lock().has_value());
    // The write made before the throw is not undone: lock() refuses from now on, but lock_anyway()
    // still reaches the 2.
    EXPECT_EQ(*value.lock_anyway(), 2);
}

TEST(Platform, PathsAndTexts) {
    EXPECT_EQ(platform::os_error_text(13), "Permission denied (os error 13)");
    // What a failed save tells the user: a Korean sentence, the system's text in brackets.
    EXPECT_EQ(platform::os_error_sentence(28),
              "디스크에 남은 공간이 없어요 (No space left on device (os error 28))");
    // A code without a Korean sentence of its own gets the general one, with the system's text
    // still in brackets.
    EXPECT_EQ(platform::os_error_sentence(EPROTO),
              "시스템 오류가 났어요 (Protocol error (os error 71))");
    // The byte FF cannot occur in UTF-8 and C3 lacks its second byte, so each becomes one U+FFFD,
    // written EF BF BD.
    EXPECT_EQ(sys::lossyUtf8("a\xff\xc3"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(sys::isValidUtf8("한국어"));
    EXPECT_FALSE(sys::isValidUtf8("\xed\xa0\x80"));  // a surrogate
}

}  // namespace
}  // namespace kovari::shell
