// Model statuses from the models folder, sidecars, partial downloads and adopted files.
#include <gtest/gtest.h>

#include "CatalogTestSupport.hpp"
#include "System/Testing/DownloadTestServer.hpp"
#include "models/Digest.hpp"
#include "models/ModelStatus.hpp"

namespace kovari::shell {
namespace {

using testing::TempFolder;
using testing::write_file;

// Gives each test a fresh models folder and two items: light with one file, at index 0 of items,
// and knowledge with three, at index 1. The tests pick results by these positions.
class ModelStatusTest : public ::testing::Test {
protected:
    // The work is done in the body, when the byte members declared further down are already
    // initialized. The list holds copies, so a later change to light or knowledge would not reach
    // statuses().
    ModelStatusTest() {
        light = testing::test_item("light", {file("light.gguf", modelBytes)});
        knowledge = testing::test_item("knowledge", {file("infra.sqlite", kbBytes[0]),
                                                     file("infra_vectors.f16.npy", kbBytes[1]),
                                                     file("NOTICE.txt", kbBytes[2])});
        items = {light, knowledge};
    }

    // Takes size and SHA-256 from the bytes themselves, so a file written with the same bytes
    // matches its catalog entry.
    static ModelFile file(const std::string& name, const std::string& bytes) {
        return ModelFile{name, bytes.size(), kovari::testing::sha256Hex(bytes)};
    }

    // A complete, verified file at its catalog place.
    void place(const Item& item, std::size_t index, const std::string& bytes) {
        // The index must be within item.files, and bytes must be those the entry was made from.
        // The sidecar is what turns the written file into a verified one; a failed assertion here
        // leaves place() but not the calling test.
        auto path = model_file_path(models.path(), item.folder, item.files[index].name);
        write_file(path, bytes);
        ASSERT_EQ(write_sidecar(path, item.files[index]), std::nullopt);
    }

    // Recomputes from the disk on each call, so a test can change files between two calls. The map
    // goes from item id to the path of an adopted file.
    std::vector<ModelStatus> statuses(const std::map<std::string, std::string>& modelFiles = {}) {
        return compute_model_statuses(items, models.path(), modelFiles);
    }

    TempFolder models;
    std::string modelBytes = kovari::testing::testBytes(1000, 1);
    // The sizes are 300, 200 and 6 bytes, which makes the 506 bytes that the knowledge item
    // reports as its total.
    std::string kbBytes[3] = {kovari::testing::testBytes(300, 2),
                              kovari::testing::testBytes(200, 3), "notice"};
    Item light, knowledge;
    std::vector<Item> items;
};

TEST_F(ModelStatusTest, EmptyFolderGivesMissingEverywhere) {
    for (const auto& s : statuses()) {
        EXPECT_EQ(s.state, "missing");
        EXPECT_EQ(s.haveBytes, 0u);
        EXPECT_EQ(s.path, std::nullopt);
        EXPECT_FALSE(s.picked);
    }
}

// A final file without a sidecar adds nothing to haveBytes, while a part file counts with its own
// length.
TEST_F(ModelStatusTest, PartialDownloadsCountTheirLength) {
    struct Case {
        std::string name;
        bool finalWithoutSidecar;
        std::optional<std::size_t> partLength;
        std::string state;
        std::uint64_t have;
    };
    // With both files present, the 1000 bytes of the final file are ignored and the 10 of the part
    // remain. An empty part is the same as no part. A part of 1500 bytes is reported as 1500, not
    // cut to the 1000 of the catalog.
    const Case cases[] = {
        {"hand-placed file without sidecar", true, std::nullopt, "missing", 0},
        {"hand-placed file and a part", true, 10, "partial", 10},
        {"empty part", false, 0, "missing", 0},
        {"part longer than the file", false, 1500, "partial", 1500},
    };
    // A folder of its own for each case keeps the files of one case out of the next.
    for (const auto& c : cases) {
        TempFolder dir;
        auto path = model_file_path(dir.path(), light.folder, "light.gguf");
        if (c.finalWithoutSidecar) write_file(path, modelBytes);
        if (c.partLength) write_file(part_path(path), std::string(*c.partLength, 'x'));
        auto s = compute_model_statuses(items, dir.path(), {})[0];
        EXPECT_EQ(s.state, c.state) << c.name;
        EXPECT_EQ(s.haveBytes, c.have) << c.name;
    }
}

// One verified file of three gives partial with its 300 bytes; the other two add 200 and 6 and
// make the item ready.
TEST_F(ModelStatusTest, SeveralFilesAreReadyOnlyWhenAllPass) {
    place(knowledge, 0, kbBytes[0]);
    auto s = statuses()[1];
    EXPECT_EQ(s.state, "partial");
    EXPECT_EQ(s.haveBytes, 300u);
    EXPECT_EQ(s.bytes, 506u);
    place(knowledge, 1, kbBytes[1]);
    place(knowledge, 2, kbBytes[2]);
    s = statuses()[1];
    EXPECT_EQ(s.state, "ready");
    EXPECT_EQ(s.haveBytes, 506u);
    // An item of several files reports its folder as the path, where the one-file item reports the
    // file.
    EXPECT_EQ(s.path, (models.path() / "knowledge-folder").string());
}

TEST_F(ModelStatusTest, KnowledgeIgnoresAnAdoptedEntry) {
    write_file(models / "kb.sqlite", "x");
    auto s = statuses({{"knowledge", (models / "kb.sqlite").string()}})[1];
    EXPECT_EQ(s.state, "missing");
    EXPECT_FALSE(s.picked);
}

TEST_F(ModelStatusTest, AdoptedFileWinsWhileItPasses) {
    place(light, 0, modelBytes);
    // The dot segment makes this text differ from the plain path of the same file, which shows
    // below that the path is returned as stored and not normalized.
    std::string adopted = (models / "elsewhere/./mine.gguf").string();
    write_file(models / "elsewhere/mine.gguf", modelBytes);
    ASSERT_EQ(write_sidecar(models / "elsewhere/mine.gguf", light.files[0]), std::nullopt);
    auto s = statuses({{"light", adopted}})[0];
    EXPECT_EQ(s.state, "ready");
    EXPECT_TRUE(s.picked);
    EXPECT_EQ(s.path, adopted);  // the stored text, unchanged

    // The sidecar stays as it was, but the file now has 1001 bytes and the entry says 1000. The
    // adopted file drops out and the path goes back to the catalog file placed at the start.
    write_file(models / "elsewhere/mine.gguf", modelBytes + "!");  // replaced by another size
    s = statuses({{"light", adopted}})[0];
    EXPECT_FALSE(s.picked);
    EXPECT_EQ(s.path, model_file_path(models.path(), light.folder, "light.gguf").string());
}

// No sidecar is written here. The same file is refused first and accepted once its path is in the
// list of verified files.
TEST_F(ModelStatusTest, VerifiedFilesStandInForAnUnwritableSidecar) {
    std::string adopted = (models / "ro/kept.gguf").string();
    write_file(adopted, modelBytes);
    auto s = statuses({{"light", adopted}})[0];
    EXPECT_FALSE(s.picked);
    // The doubled slash differs from the adopted text, yet filesystem paths compare by their
    // parts, so both name one file. The list is not passed to statuses(), so it is state shared
    // with the computation.
    verified_files().append(models / "ro//kept.gguf");
    s = statuses({{"light", adopted}})[0];
    EXPECT_EQ(s.state, "ready");
    EXPECT_TRUE(s.picked);
}

// The reply is compared as exact text: no spaces, fields in a fixed order, Korean left as UTF-8, a
// quote escaped and a path without a value written as null.
TEST_F(ModelStatusTest, ReplyIsCompactJsonInDeclarationOrder) {
    std::vector<ModelStatus> list = {
        {"light", "answer", "가벼운", "d", 10, "ready", 10, "/m/a.gguf", true},
        {"knowledge", "knowledge", "k", "d\"q", 3, "partial", 1, std::nullopt, false},
    };
    EXPECT_EQ(
        statuses_reply(list),
        R"([{"id":"light","kind":"answer","title":"가벼운","detail":"d","bytes":10,"state":"ready","haveBytes":10,"path":"/m/a.gguf","picked":true},)"
        R"({"id":"knowledge","kind":"knowledge","title":"k","detail":"d\"q","bytes":3,"state":"partial","haveBytes":1,"path":null,"picked":false}])");
}

}  // namespace
}  // namespace kovari::shell
