// Adopting a user's model file: the checks, the sidecar, the settings entry and their failures.
#include <gtest/gtest.h>

#include "CatalogTestSupport.hpp"
#include "System/Testing/DownloadTestServer.hpp"
#include "lib/AppState.hpp"
#include "lib/ModelCommands.hpp"
#include "models/Digest.hpp"

namespace kovari::shell {
namespace {

using testing::TempFolder;
using testing::write_file;

// `data` plays the app's own data folder and `files` a folder of the user's. Members are
// initialised in the order they are declared, before the constructor body runs, so `content` is
// ready when the body hashes it for the "light" item.
class AdoptTest : public ::testing::Test {
protected:
    AdoptTest() {
        state.data_dir = data.path();
        state.catalog.items = {
            testing::test_item("light", {ModelFile{"light.gguf", content.size(),
                                                   kovari::testing::sha256Hex(content)}}),
            testing::test_item("knowledge",
                               {{"a", 1, std::string(64, 'a')}, {"b", 1, std::string(64, 'b')}}),
            testing::test_item("unbuilt", {{"u.gguf", 0, "PLACEHOLDER"}}),
        };
    }

    // An empty optional means the file was adopted; otherwise the text is the error shown to the
    // user.
    std::optional<std::string> adopt(const std::string& id, const std::string& path) {
        return use_model_file_task(state, id, path);
    }
    // Model id to recorded path, from the settings in memory and not from the saved file.
    std::map<std::string, std::string> recorded() { return settings_snapshot(state).modelFiles; }

    TempFolder data;
    TempFolder files;
    AppState state;
    std::string content = kovari::testing::testBytes(4096, 11);
};

TEST_F(AdoptTest, RefusesWhatIsNotOneKnownFile) {
    write_file(files / "m.gguf", content);
    // One byte short at 4095 bytes, so the size check has to refuse it.
    write_file(files / "short.gguf", content.substr(1));
    // The right size with different bytes, so only the digest can tell it apart.
    write_file(files / "other.gguf", kovari::testing::testBytes(4096, 12));
    struct Case {
        std::string id;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"nope", (files / "m.gguf").string(), "모르는 모델이에요."},
        {"", (files / "m.gguf").string(), "모르는 모델이에요."},
        {"knowledge", (files / "m.gguf").string(),
         "이 항목은 파일 하나로 넣을 수 없어요. 설정 > 지식베이스에서 폴더를 골라 주세요."},
        {"light", (files / "missing.gguf").string(), "No such file or directory (os error 2)"},
        {"light", (files / "short.gguf").string(),
         "이 파일은 모델 light가 아니에요(크기가 달라요)."},
        {"light", (files / "other.gguf").string(),
         "이 파일은 모델 light의 원본과 달라요(sha256 불일치)."},
        {"unbuilt", (files / "m.gguf").string(),
         "이 빌드의 모델 목록에 모델 unbuilt의 크기와 sha256이 없어서 파일을 확인할 수 없어요. "
         "정식 빌드를 받아 주세요."},
    };
    for (const auto& c : cases) EXPECT_EQ(adopt(c.id, c.path), c.error) << c.id << " " << c.path;
    // No refusal may leave an entry behind, and this is checked after all the cases have run on
    // the same state.
    EXPECT_TRUE(recorded().empty());
    // A refused file must not be given a sidecar either, as that would vouch for bytes that failed
    // the check.
    EXPECT_FALSE(std::filesystem::exists(files / "other.gguf.sha256"));
}

// Guards the forged-sidecar hole: a sidecar shipped beside a user's file is never trusted.
TEST_F(AdoptTest, ForgedSidecarDoesNotSkipTheDigest) {
    // The size matches and the sidecar names the digest the catalog expects, so the refusal can
    // only come from hashing the bytes themselves.
    write_file(files / "fake.gguf", kovari::testing::testBytes(4096, 13));
    write_file(files / "fake.gguf.sha256", kovari::testing::sha256Hex(content) + " 4096\n");
    EXPECT_EQ(adopt("light", (files / "fake.gguf").string()),
              "이 파일은 모델 light의 원본과 달라요(sha256 불일치).");
    EXPECT_TRUE(recorded().empty());
}

// Adopting the file this app downloaded and sealed in its models folder costs no second hash:
// its sidecar is taken (the bytes here differ from the catalog's only to show nothing was hashed).
// The same bytes and sidecar anywhere else are hashed and refused.
TEST_F(AdoptTest, TheAppsOwnSealedDownloadIsTakenOnItsSidecar) {
    const Item& item = state.catalog.items[0];
    const auto sealed = model_file_path(data / "models", item.folder, "light.gguf");
    const std::string sidecar = kovari::testing::sha256Hex(content) + " 4096\n";
    // Other bytes of the right length: had they been hashed, adoption would fail with the sha256
    // error.
    write_file(sealed, kovari::testing::testBytes(4096, 14));
    write_file(sidecar_path(sealed), sidecar);
    // Nothing has been written to `files` yet in this test, so the folder is made sure of before
    // the link goes in.
    std::filesystem::create_directories(files.path());
    std::filesystem::create_symlink(sealed, files / "link.gguf");
    struct Case {
        std::filesystem::path path;
        std::optional<std::string> error;
    };
    // The three spellings name one file. They pass only if the app's own download is recognised by
    // where the path leads and not by comparing its text.
    const Case cases[] = {
        {sealed, std::nullopt},
        {data.path().string() + "//models/./" + item.folder + "/light.gguf", std::nullopt},
        {files / "link.gguf", std::nullopt},  // the same file under another name
    };
    for (const auto& c : cases) EXPECT_EQ(adopt("light", c.path.string()), c.error) << c.path;
    // Taking the file on its sidecar leaves the sidecar as it was.
    EXPECT_EQ(testing::read_file(sidecar_path(sealed)), sidecar);

    // Same bytes and same sidecar as the sealed file, so the place is the only difference and has
    // to be what causes the refusal.
    write_file(files / "copy.gguf", kovari::testing::testBytes(4096, 14));
    write_file(files / "copy.gguf.sha256", sidecar);
    EXPECT_EQ(adopt("light", (files / "copy.gguf").string()),
              "이 파일은 모델 light의 원본과 달라요(sha256 불일치).");
}

TEST_F(AdoptTest, AcceptsTheRightFileRewritesItsSidecarAndKeepsThePathAsSent) {
    write_file(files / "sub/m.gguf", content);
    std::string upper = kovari::testing::sha256Hex(content);
    // The cast to `unsigned char` is needed because `toupper` is undefined for negative values.
    // The upper-case sidecar differs from the lower-case one expected below, which makes the
    // rewriting visible.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    write_file(files / "sub/m.gguf.sha256", upper + " 4096\n");
    // The doubled slash and the "." are there on purpose: a cleaned-up path would no longer equal
    // `sent`.
    std::string sent = files.path().string() + "//sub/./m.gguf";
    EXPECT_EQ(adopt("light", sent), std::nullopt);
    EXPECT_EQ(recorded().at("light"), sent);
    EXPECT_EQ(testing::read_file(files / "sub/m.gguf.sha256"),
              kovari::testing::sha256Hex(content) + " 4096\n");
    // Reads the file on disk as well, since the check above sees only the settings in memory.
    // `std::get` throws, and so fails the test, if the text was not read as settings.
    auto saved = read_settings_text(testing::read_file(data / "settings.json"));
    EXPECT_EQ(std::get<Settings>(saved).modelFiles.at("light"), sent);
}

TEST_F(AdoptTest, UnwritableSidecarListsTheFileAsVerified) {
    write_file(files / "ro/m.gguf", content);
    std::filesystem::create_directories(files / "ro/m.gguf.sha256");  // a sidecar cannot go there
    EXPECT_EQ(adopt("light", (files / "ro/m.gguf").string()), std::nullopt);
    // With no sidecar on disk, the set of verified files is what remembers that this file passed.
    // The adoption itself still succeeds and is recorded.
    EXPECT_TRUE(verified_files().contains(files / "ro/m.gguf"));
    EXPECT_EQ(recorded().at("light"), (files / "ro/m.gguf").string());
}

TEST_F(AdoptTest, FailedSaveLeavesTheSettingsAsTheyWere) {
    write_file(files / "m.gguf", content);
    shelltest::block_settings_saves(data.path());
    auto error = adopt("light", (files / "m.gguf").string());
    ASSERT_TRUE(error);
    // Looks only for the mark of a system error, so the test does not depend on which error the
    // blocked save runs into.
    EXPECT_NE(error->find("(os error"), std::string::npos) << *error;
    // The entry must not stay in memory when saving fails, or the running app would differ from
    // what it loads next time.
    EXPECT_TRUE(recorded().empty());
}

TEST_F(AdoptTest, UnusableSettingsLockIsReported) {
    write_file(files / "m.gguf", content);
    state.settings.poison();
    EXPECT_EQ(adopt("light", (files / "m.gguf").string()), "설정 잠금 오류");
}

}  // namespace
}  // namespace kovari::shell
