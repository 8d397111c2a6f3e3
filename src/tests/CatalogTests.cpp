// The strict catalog reader, the embedded catalog, item lookup and download addresses.
#include <gtest/gtest.h>

#include "CatalogTestSupport.hpp"
#include "models/Catalog.hpp"

namespace kovari::shell {
namespace {

using testing::ScopedEnv;

// A catalog text with one item whose file entry and needs are put in place of the markers.
std::string catalogWith(const std::string& file, const std::string& needs = "",
                        const std::string& itemExtra = "") {
    // `file` lands inside the "files" array. `needs` follows the closing bracket and so has to
    // start with a comma, while `itemExtra` stands before "files" and has to end with one. The
    // nested "about" value is an undeclared key, so every text built here also makes the reader
    // skip one.
    return R"({"version":"v1","about":{"nested":[1,2,{"x":null}]},"base":"https://h/models","items":[)"
           R"({"id":"a","kind":"answer","title":"T","detail":"D","folder":"f","revision":"r","source":"s",)" +
           itemExtra + R"("files":[)" + file + "]" + needs + "}]}";
}

TEST(CatalogTest, ReadsRecordsWithOptionalNeeds) {
    struct Case {
        std::string needs;
        Needs expected;
    };
    // A need that is left out reads as 0, and an undeclared key among the needs is skipped
    // whatever the type of its value.
    const Case cases[] = {
        {"", {0, 0, 0}},
        {R"(,"needs":{"gpuBytes":5})", {5, 0, 0}},
        {R"(,"needs":{"gpuBytes":1,"ramBytes":2,"unifiedBytes":3,"other":"skip"})", {1, 2, 3}},
    };
    for (const auto& c : cases) {
        Catalog catalog =
            parse_catalog(catalogWith(R"({"name":"m.gguf","bytes":0,"sha256":"x"})", c.needs));
        ASSERT_EQ(catalog.items.size(), 1u);
        EXPECT_EQ(catalog.items[0].needs, c.expected) << c.needs;
        EXPECT_EQ(catalog.version, "v1");
        // A size of 0 and the digest "x" are accepted: the reader checks types, not whether a
        // digest is usable. `has_known_digest` decides that.
        EXPECT_EQ(catalog.items[0].files[0], (ModelFile{"m.gguf", 0, "x"}));
    }
}

TEST(CatalogTest, SkipsUndeclaredKeysAtEveryLevel) {
    Catalog catalog = parse_catalog(catalogWith(
        R"({"about":[{"deep":true}],"name":"m","bytes":18446744073709551615,"sha256":"x"})"));
    // The largest 64-bit value, 2^64 - 1. It would not survive a detour through a double, which
    // holds 53 bits exactly.
    EXPECT_EQ(catalog.items[0].files[0].bytes, 18446744073709551615ull);
}

TEST(CatalogTest, RefusesBrokenTextsWithTheirMessages) {
    const std::string good = R"({"name":"m","bytes":1,"sha256":"x"})";
    struct Case {
        std::string text;
        std::string messageStart;
    };
    // A repeated key is an error even when the key is undeclared, as with `x`. 1e9 is a whole
    // number but is written as floating point, so it is refused, and 18446744073709551616 is one
    // more than 64 bits can hold.
    const Case cases[] = {
        {catalogWith(good, "", R"("id":"b",)"), "duplicate field `id`"},
        {catalogWith(R"({"name":"m","bytes":1})"), "missing field `sha256`"},
        {catalogWith(R"({"x":1,"name":"m","x":2,"bytes":1,"sha256":"s"})"), "duplicate field `x`"},
        {R"({"version":"v","base":"b","items":[{"id":"a","kind":"k","title":"t","detail":"d","folder":"f","revision":"r","files":[]}]})",
         "missing field `source`"},
        {catalogWith(R"({"name":"m","bytes":1.5,"sha256":"x"})"),
         "invalid type: floating point `1.5`, expected u64"},
        {catalogWith(R"({"name":"m","bytes":-1,"sha256":"x"})"),
         "invalid type: integer `-1`, expected u64"},
        {catalogWith(R"({"name":"m","bytes":1e9,"sha256":"x"})"),
         "invalid type: floating point `1e9`, expected u64"},
        {catalogWith(R"({"name":"m","bytes":18446744073709551616,"sha256":"x"})"),
         "number out of range"},
        {catalogWith(R"({"name":7,"bytes":1,"sha256":"x"})"),
         "invalid type: integer `7`, expected a string"},
        {catalogWith(good) + " x", "trailing characters"},
        {R"({"version":"v","base":"b","items":{}})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        try {
            parse_catalog(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CatalogError& e) {
            std::string message = e.what();
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix. The place is checked apart from it, by its " at line " part alone.
            EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
            EXPECT_NE(message.find(" at line "), std::string::npos) << message;
        }
    }
}

// Columns count characters; a value's place is where it starts, also after escaped quotes, wide
// characters and numbers, whose end the reader only learns one byte late.
TEST(CatalogTest, ErrorsNameLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
    // In the Korean case the 1 stands at column 24; counted in bytes it would be 28, as each of
    // the two syllables takes three. In the first case "\r\n" ends one line, not two. Text after
    // the closing brace is reported even though `base` and `items` are missing too.
    const Case cases[] = {
        {"{\r\n  \"version\": 1\r\n}",
         "invalid type: integer `1`, expected a string at line 2 column 14"},
        {R"({"base":"a\"","version":1})",
         "invalid type: integer `1`, expected a string at line 1 column 25"},
        {R"({"base":"한글","version":1})",
         "invalid type: integer `1`, expected a string at line 1 column 24"},
        {"{\"version\":\"v\",\n \"version\":\"w\"}",
         "duplicate field `version` at line 2 column 2"},
        {R"({"version":"v","base":"b","items":[{"id":"a","files":[{"bytes":-0}]}]})",
         "invalid type: integer `-0`, expected u64 at line 1 column 64"},
        {R"({"version":"v"} x)", "trailing characters at line 1 column 17"},
        {std::string(70, '[') + std::string(70, ']'),
         "recursion limit exceeded at line 1 column 66"},
    };
    for (const auto& c : cases) {
        try {
            parse_catalog(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const CatalogError& e) {
            EXPECT_EQ(e.what(), c.message) << c.text;
        }
    }
}

TEST(CatalogTest, EmbeddedCatalogReadsWithFourSafeItems) {
    std::string_view text = embedded_catalog_text();
    // Has to be an ASSERT: with fewer than two bytes, `size() - 2` would wrap around and `substr`
    // would throw.
    ASSERT_GE(text.size(), 2u);
    // The embedded text keeps its line ending, so it must not be trimmed or converted on the way
    // into the program.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    Catalog catalog = load_embedded_catalog();
    EXPECT_EQ(catalog.version, "pc-models-3");
    ASSERT_EQ(catalog.items.size(), 4u);
    // These are the ids that `recommend` looks up by name. Renaming one in the catalog would make
    // its lookup come back empty.
    const char* ids[] = {"default", "light", "embedder", "knowledge"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(catalog.items[i].id, ids[i]);
    // The order is graphics, RAM, unified. The 0 for RAM means that "default" cannot be reached on
    // RAM alone, while "light" below can, from 16,000,000,000 bytes.
    EXPECT_EQ(catalog.items[0].needs, (Needs{16000000000, 0, 32000000000}));
    EXPECT_EQ(catalog.items[1].needs, (Needs{6000000000, 16000000000, 0}));
    EXPECT_EQ(catalog.items[1].title, "가벼운 모델 · Gemma 4 E4B");
    EXPECT_EQ(catalog.items[3].files.size(), 3u);
    EXPECT_EQ(catalog.items[3].files[1].name, "infra_vectors.f16.npy");
}

// Guards against catalog text that could leave the models folder or bend an address.
TEST(CatalogTest, RefusesPathComponentsThatAreNotPlain) {
    // The NUL case gives its length of 3 because a string built from the literal alone would stop
    // at "a", which is a plain name.
    for (const std::string& bad :
         std::vector<std::string>{"..", ".", "", "a/b", "a\\b", std::string("a\0b", 3), "a\nb"}) {
        Catalog catalog;
        catalog.items.push_back(testing::test_item("a", {{"m.gguf", 1, "x"}}));
        catalog.items[0].folder = bad;
        EXPECT_THROW(check_catalog_components(catalog), CatalogError) << bad;
        // Puts a good folder back, so that the second throw can only come from the file name.
        catalog.items[0].folder = "ok";
        catalog.items[0].files[0].name = bad;
        EXPECT_THROW(check_catalog_components(catalog), CatalogError) << bad;
    }
}

TEST(CatalogTest, FindItemIsExactAndFirst) {
    std::vector<Item> items = {testing::test_item("default", {}), testing::test_item("x", {}),
                               testing::test_item("x", {})};
    // Lookup goes by id, so two items can share one. The new title makes the second differ from
    // the first.
    items[2].title = "second";
    EXPECT_EQ(find_item(items, "Default"), nullptr);
    ASSERT_NE(find_item(items, "x"), nullptr);
    // Compares addresses: the result points into the vector that was passed in, and is valid only
    // as long as that vector is left unchanged.
    EXPECT_EQ(find_item(items, "x"), &items[1]);
}

TEST(CatalogTest, DownloadAddressDropsTrailingSlashesOfTheBase) {
    Item item = testing::test_item("light", {{"google.gguf", 1, "x"}});
    item.folder = "gemma-4-e4b-it-q4_k_m";
    item.revision = "029e941";
    // None, one or two slashes at the end of the base have to give the same address, with a single
    // slash before the folder.
    for (const char* base : {"https://h/models", "https://h/models/", "https://h/models//"}) {
        EXPECT_EQ(download_address(base, item, item.files[0]),
                  "https://h/models/gemma-4-e4b-it-q4_k_m/029e941/google.gguf");
    }
}

TEST(CatalogTest, BaseComesFromTheEnvironmentOnlyWhenNotEmpty) {
    Catalog catalog;
    catalog.base = "https://catalog/models";
    {
        // A variable that is set but empty counts as not given; otherwise addresses would be built
        // on an empty base.
        ScopedEnv env("KOVARI_MODEL_BASE", "");
        EXPECT_EQ(download_base(catalog), "https://catalog/models");
    }
    {
        ScopedEnv env("KOVARI_MODEL_BASE", "https://mirror/m/");
        // Returned exactly as given, with its trailing slash, which `download_address` drops
        // later.
        EXPECT_EQ(download_base(catalog), "https://mirror/m/");
    }
    {
        ScopedEnv env("KOVARI_MODEL_BASE", std::nullopt);
        EXPECT_EQ(download_base(catalog), "https://catalog/models");
    }
}

TEST(CatalogTest, ModelFilePathJoinsFolderAndName) {
    // The local path has no revision in it, unlike the download address.
    EXPECT_EQ(model_file_path("/data/models", "kovari-kb-pc", "infra.sqlite"),
              std::filesystem::path("/data/models/kovari-kb-pc/infra.sqlite"));
}

TEST(CatalogTest, PlaceholderValuesAreNotKnownDigests) {
    // Each refusal has one cause: a size of 0 beside a well-formed digest, upper-case digits, and
    // a text that is no digest at all. The "unbuilt" item in the adoption tests carries values of
    // this kind.
    EXPECT_FALSE(has_known_digest({"m", 0, std::string(64, 'a')}));
    EXPECT_FALSE(has_known_digest({"m", 5, std::string(64, 'A')}));
    EXPECT_FALSE(has_known_digest({"m", 5, "PLACEHOLDER"}));
    EXPECT_TRUE(has_known_digest({"m", 5, std::string(64, 'a')}));
}

}  // namespace
}  // namespace kovari::shell
