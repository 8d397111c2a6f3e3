// Designated initializers below leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include "KovariKnowledge/KnowledgeBase.hpp"
#include "Support/KnowledgeFixture.hpp"

using kovari::KnowledgeBase;
using kovari::SQLiteDB;
using kovari::testing::FixtureChunk;
using kovari::testing::FixtureVectors;
using kovari::testing::KnowledgeFixture;
using kovari::testing::KnowledgeFolder;

namespace {

KnowledgeFixture chunksFixture(std::size_t count) {
    KnowledgeFixture fixture;
    for (std::size_t i = 0; i < count; ++i) {
        fixture.chunks.push_back({.key = "key" + std::to_string(i + 1), .text = "text"});
    }
    return fixture;
}

std::string openError(const KnowledgeFixture& fixture,
                      KnowledgeBase::Loading loading = KnowledgeBase::Loading::now) {
    const auto folder = fixture.build();
    try {
        KnowledgeBase kb(folder.str(), loading);
        kb.ready();
        return "";
    } catch (const SQLiteDB::Failure& failure) {
        return failure.message();
    }
}

TEST(KnowledgeBaseOpenTest, InvariantsAndTheirMessages) {
    struct Case {
        std::string name;
        KnowledgeFixture fixture;
        std::string error;
    };
    std::vector<Case> cases;
    {
        auto gap = chunksFixture(3);
        gap.idLiterals = {"1", "2", "4"};
        cases.push_back({"ids 1, 2, 4", gap, "chunk ids are not 1...n"});
        auto zero = chunksFixture(2);
        zero.idLiterals = {"0", "1"};
        cases.push_back({"ids from 0", zero, "chunk ids are not 1...n"});
        auto word = chunksFixture(2);
        word.idType = "";
        word.idLiterals = {"'1'", "'two'"};
        cases.push_back({"id not a number", word, "chunk ids are not 1...n"});
        auto text = chunksFixture(2);
        text.idType = "";
        text.idLiterals = {"'1'", "'2'"};  // text sorts after integers: keep both text
        cases.push_back({"id stored as text", text, ""});
        auto noFts = chunksFixture(1);
        noFts.fullText = false;
        cases.push_back({"no FTS tables", noFts,
                         "지식베이스의 낱말 검색(SQLite FTS5)을 쓸 수 없어요: fts_text: no such "
                         "table: fts_text"});
        auto rows99 = chunksFixture(100);
        rows99.vectors = FixtureVectors{.rows = 99, .dim = 2};
        cases.push_back({"99 rows", rows99, "infra_vectors.f16.npy has 99 rows for 100 chunks"});
        cases.push_back({"empty chunks", chunksFixture(0), ""});
        auto emptyWithVectors = chunksFixture(0);
        emptyWithVectors.vectors = FixtureVectors{.dim = 4};
        cases.push_back({"empty chunks with a 0-row file", emptyWithVectors, ""});
    }
    // An index loaded aside fails as one loaded at opening, once it is waited for.
    for (const auto& c : cases) {
        EXPECT_EQ(openError(c.fixture), c.error) << c.name;
        EXPECT_EQ(openError(c.fixture, KnowledgeBase::Loading::aside), c.error) << c.name;
    }
}

// A table read in six stretches, more than the loading threads, so that the reader waiting for the
// index reads some too: its ids are rowids, and it has texts that first appear in a later stretch
// and one seen in every stretch. (Six, not eleven: five bases of eleven took near ctest's limit
// beside a busy loop on every core.)
constexpr std::size_t stretchedRows = 50002;
KnowledgeFixture stretchedFixture() {
    KnowledgeFixture fixture;
    fixture.idType = "INTEGER PRIMARY KEY";  // ids that are rowids: read by stretch
    for (std::size_t i = 0; i < stretchedRows; ++i) {
        const std::string domain = i % 7 == 0 ? "k8s" : i < 35000 ? "terraform" : "late";
        fixture.chunks.push_back({.domain = domain,
                                  .kind = "kind" + std::to_string(i * 13 % 20000 / 500),
                                  .key = "key" + std::to_string(i),
                                  .version = i > 45000 ? "1.34" : ""});
    }
    return fixture;
}

// A large table's index is read in stretches at once when it is loaded aside, by the loading
// threads and by the reader that waits for it: the codes must be numbered as one read in id order
// numbers them.
TEST(KnowledgeBaseOpenTest, AnIndexReadInStretchesIsTheIndexReadWhole) {
    const auto folder = stretchedFixture().build();
    const KnowledgeBase now(folder.str(), KnowledgeBase::Loading::now);
    const KnowledgeBase aside(folder.str(), KnowledgeBase::Loading::aside);
    EXPECT_EQ(aside.keys(), now.keys());
    EXPECT_EQ(aside.domainNames(), now.domainNames());
    EXPECT_EQ(aside.domainCode(), now.domainCode());
    EXPECT_EQ(aside.kindNames(), now.kindNames());
    EXPECT_EQ(aside.kindCode(), now.kindCode());
    EXPECT_EQ(aside.versionNames(), now.versionNames());
    EXPECT_EQ(aside.versionCode(), now.versionCode());
}

// A missing id anywhere still fails an index read in stretches: at a stretch's start, inside one,
// at its end, or the last. Each gap its own test, so that ctest runs them apart.
class AMissingIdFailsAnIndexReadInStretches : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AMissingIdFailsAnIndexReadInStretches, Anywhere) {
    const std::size_t missing = GetParam();
    auto gap = stretchedFixture();
    gap.idLiterals.clear();
    for (std::size_t i = 1; i <= stretchedRows; ++i) {
        gap.idLiterals.push_back(std::to_string(i < missing ? i : i + 1));
    }
    EXPECT_EQ(openError(gap, KnowledgeBase::Loading::aside), "chunk ids are not 1...n") << missing;
}

INSTANTIATE_TEST_SUITE_P(KnowledgeBaseOpenTest, AMissingIdFailsAnIndexReadInStretches,
                         ::testing::Values(std::size_t{30001}, std::size_t{36668},
                                           std::size_t{40000}, stretchedRows));

TEST(KnowledgeBaseOpenTest, MissingDatabaseFailsAndLeavesNothingOpen) {
    KnowledgeFolder folder("kovari-kb-empty");
    EXPECT_THROW(KnowledgeBase::shared(folder.str()), SQLiteDB::Failure);
    EXPECT_EQ(KnowledgeBase::ifOpen(folder.str()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(folder / "infra.sqlite"));
}

TEST(KnowledgeBaseOpenTest, IndexBuiltAndVectors) {
    KnowledgeFixture fixture;
    fixture.chunks = {
        {.domain = "k8s", .kind = "k8s_schema", .key = "a", .version = "1.34"},
        {.domain = std::nullopt,
         .kind = std::nullopt,
         .key = std::nullopt,
         .version = std::nullopt},
        {.domain = "k8s", .kind = "k8s_doc", .key = "c", .version = ""},
    };
    fixture.vectors = FixtureVectors{.dim = 2};
    const auto folder = fixture.build();
    KnowledgeBase kb(folder.str());
    EXPECT_EQ(kb.built(), "fixture-build");
    EXPECT_EQ(kb.chunkCount(), 3);
    EXPECT_TRUE(kb.hasVectors());
    // NULL columns are interned as the empty text.
    EXPECT_EQ(kb.domainNames(), (std::vector<std::string>{"k8s", ""}));
    EXPECT_EQ(kb.kindNames(), (std::vector<std::string>{"k8s_schema", "", "k8s_doc"}));
    EXPECT_EQ(kb.versionNames(), (std::vector<std::string>{"1.34", ""}));
    EXPECT_EQ(kb.domainCode(), (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(kb.kindCode(), (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(kb.versionCode(), (std::vector<std::uint16_t>{0, 1, 1}));
    EXPECT_EQ(kb.keys(), (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(kb.folder(), std::filesystem::canonical(folder.path()));
}

TEST(KnowledgeBaseOpenTest, WithoutMetaAndWithABrokenVectorFile) {
    auto fixture = chunksFixture(2);
    fixture.built = std::nullopt;
    fixture.vectors = FixtureVectors{.dim = 2, .npy = {.descr = "<f4"}};
    const auto folder = fixture.build();
    KnowledgeBase kb(folder.str());
    EXPECT_EQ(kb.built(), "");
    EXPECT_FALSE(kb.hasVectors());
    EXPECT_FALSE(kb.scores({1, 1}).has_value());
}

// Puts a named pipe or a listening socket where a file was; the socket lives as long as `fd`.
int replaceWithSpecialFile(const std::filesystem::path& path, bool pipe) {
    std::filesystem::remove(path);
    if (pipe) return ::mkfifo(path.c_str(), 0600) == 0 ? -1 : -2;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -2;
    return fd;
}

// Guards an opening that waited for ever on a named pipe in place of a knowledge file (holding
// the process-wide opening lock, so every later start waited too): the database gives SQLite's
// can't-open message and the vector file counts as missing.
TEST(KnowledgeBaseOpenTest, PipeOrSocketInPlaceOfAFileDoesNotHang) {
    struct Case {
        std::string file;
        bool pipe;
        std::string result;
    };
    const Case cases[] = {
        {KnowledgeBase::databaseFile, true, SQLiteDB::cannotOpen},
        {KnowledgeBase::databaseFile, false, SQLiteDB::cannotOpen},
        {KnowledgeBase::vectorFile, true, "opened without vectors"},
        {KnowledgeBase::vectorFile, false, "opened without vectors"},
    };
    for (const auto& c : cases) {
        auto fixture = chunksFixture(2);
        fixture.vectors = FixtureVectors{.dim = 2};
        const auto folder = fixture.build();
        const auto path = folder / c.file;
        const int socket = replaceWithSpecialFile(path, c.pipe);
        ASSERT_NE(socket, -2) << path;
        auto opening = std::async(std::launch::async, [&] {
            try {
                KnowledgeBase kb(folder.str());
                return std::string(kb.hasVectors() ? "opened with vectors"
                                                   : "opened without vectors");
            } catch (const SQLiteDB::Failure& failure) {
                return failure.message();
            }
        });
        // Generous: only a hang takes this long. Then a writer releases the blocked reader.
        if (opening.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << c.file << " hangs";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(opening.get(), c.result) << c.file << (c.pipe ? " as pipe" : " as socket");
        if (socket >= 0) ::close(socket);
    }
}

// Guards the per-chunk codes: a 257th domain cannot be coded in a byte and is refused.
TEST(KnowledgeBaseOpenTest, TooManyDomainsAreRefused) {
    KnowledgeFixture fixture;
    for (int i = 0; i < 257; ++i) fixture.chunks.push_back({.domain = "d" + std::to_string(i)});
    EXPECT_EQ(openError(fixture), "knowledge base has more than 256 domains");
    EXPECT_EQ(openError(fixture, KnowledgeBase::Loading::aside),
              "knowledge base has more than 256 domains");
    fixture.chunks.pop_back();
    EXPECT_EQ(openError(fixture), "");
}

// A vector file replaced while the base is open: the next question takes a valid matrix of the
// base's width and rows, scoring as a base opened afresh on it would, and stays without dense
// search for any other file until a valid one is back.
TEST(KnowledgeBaseOpenTest, AReplacedVectorFileIsOpenedAgainWhenItFits) {
    using kovari::testing::NpyOptions;
    using kovari::testing::writeNpy;
    using State = KnowledgeBase::DenseState;
    auto fixture = chunksFixture(3);
    fixture.vectors = FixtureVectors::of(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    const auto folder = fixture.build();
    const auto path = folder / KnowledgeBase::vectorFile;
    // An old file, as a base's is: a write in place moves its time even where the clock is coarse.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const std::vector<float> other = {0.5f, 0.25f, 0, 1, 2, 0, 0.5f, 0, 0, 0, 0.75f, 4};
    const auto movedOver = [&](std::int64_t rows, std::int64_t dim, const NpyOptions& options) {
        writeNpy(folder / "new.npy", rows, dim, std::vector<float>(rows * dim, 0.5f), options);
        std::filesystem::rename(folder / "new.npy", path);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        State state;
    };
    const Case cases[] = {
        {"other rows written over it", [&] { writeNpy(path, 3, 4, other); }, State::on},
        {"other rows moved over it", [&] { movedOver(3, 4, {}); }, State::on},
        {"another width", [&] { movedOver(3, 5, {}); }, State::off},
        {"another row count", [&] { movedOver(4, 4, {}); }, State::off},
        {"no float16 matrix", [&] { movedOver(3, 4, {.descr = "<f4"}); }, State::off},
        {"removed", [&] { std::filesystem::remove(path); }, State::off},
        {"a valid file again", [&] { writeNpy(path, 3, 4, other); }, State::on},
    };
    KnowledgeBase kb(folder.str());
    const std::vector<float> query = {1, 2, 3, 4};
    ASSERT_EQ(kb.scores(query), (std::vector<float>{1, 2, 3}));
    const auto opened = kb.vectors();
    EXPECT_EQ(kb.checkVectors(), State::on);
    EXPECT_EQ(kb.vectors(), opened);  // an untouched file is kept
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(kb.checkVectors(), c.state);
        EXPECT_EQ(kb.hasVectors(), c.state == State::on);
        if (c.state == State::off) {
            EXPECT_EQ(kb.scores(query), std::nullopt);
            continue;
        }
        const KnowledgeBase fresh(folder.str());
        const auto scores = kb.scores(query);
        ASSERT_TRUE(scores.has_value());
        EXPECT_EQ(scores, fresh.scores(query));
    }
    // A base that opened without vectors never takes one later.
    auto without = chunksFixture(3);
    const auto bare = without.build();
    KnowledgeBase plain(bare.str());
    writeNpy(bare / KnowledgeBase::vectorFile, 3, 4, other);
    EXPECT_EQ(plain.checkVectors(), State::absent);
    EXPECT_FALSE(plain.hasVectors());
}

TEST(KnowledgeBaseSharedTest, OneCurrentInstancePerProcess) {
    const auto first = chunksFixture(1).build("kovari-kb-first");
    const auto second = chunksFixture(2).build("kovari-kb-second");
    const auto link = first.path().string() + "-link";
    std::filesystem::create_directory_symlink(first.path(), link);

    const auto a = KnowledgeBase::shared(first.str());
    EXPECT_EQ(KnowledgeBase::shared(first.str()), a);
    EXPECT_EQ(KnowledgeBase::shared(link), a);
    EXPECT_EQ(KnowledgeBase::ifOpen(first.str() + "/."), a);

    const auto b = KnowledgeBase::shared(second.str());
    EXPECT_NE(b, a);
    EXPECT_EQ(KnowledgeBase::ifOpen(first.str()), nullptr);
    EXPECT_EQ(KnowledgeBase::ifOpen(second.str()), b);
    EXPECT_EQ(a->chunkCount(), 1);  // the old instance stays usable while held

    const auto again = KnowledgeBase::shared(first.str());
    EXPECT_NE(again, a);
    EXPECT_FALSE(again->isCached("dotted"));
    std::filesystem::remove(link);
}

TEST(KnowledgeBaseReadTest, StringsChunkAndChunks) {
    KnowledgeFixture fixture;
    fixture.chunks = {
        {.kind = "k8s_schema", .key = "Deployment", .version = "1.33", .text = "old"},
        {.kind = "k8s_schema", .key = "Deployment", .version = "1.34", .text = "new"},
        {.kind = "k8s_schema", .key = "Deployment", .version = "", .text = "any"},
        {.kind = "aws_example", .key = "aws s3 cp", .text = "example"},
    };
    const auto folder = fixture.build();
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "infra.sqlite").c_str(), &raw), SQLITE_OK);
        sqlite3_exec(raw, "create table n (v); insert into n values (2.5), (3.0), (null), (3);",
                     nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    KnowledgeBase kb(folder.str());
    EXPECT_EQ(kb.strings("select v from n order by rowid"),
              (std::vector<std::string>{"2.5", "3.0", "3"}));
    EXPECT_TRUE(kb.strings("select nothing from nowhere").empty());

    EXPECT_EQ(kb.chunk("k8s_schema", "Deployment"), "old");
    EXPECT_EQ(kb.chunk("k8s_schema", "Deployment", std::string("1.34")), "new");
    EXPECT_EQ(kb.chunk("k8s_schema", "Deployment", std::string("1.35")), std::nullopt);
    EXPECT_EQ(kb.chunks("k8s_schema", "Deployment", 2), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(kb.chunks("aws_example", "aws s3 cp", 5), (std::vector<std::string>{"example"}));
}

// Guards the deadlock of a read started inside another statement's body on the same
// connection: the read gives its empty result at once.
TEST(KnowledgeBaseReadTest, NestedReadGivesAnEmptyResult) {
    KnowledgeFixture fixture;
    fixture.chunks = {{.kind = "k", .key = "a", .text = "found"}};
    const auto folder = fixture.build();
    KnowledgeBase kb(folder.str());
    std::optional<std::string> inside = "not run";
    kb.db().each("select 1", {}, [&](const SQLiteDB::Row&) { inside = kb.chunk("k", "a"); });
    EXPECT_EQ(inside, std::nullopt);
    EXPECT_EQ(kb.chunk("k", "a"), "found");
}

TEST(KnowledgeBaseReadTest, DottedNames) {
    KnowledgeFixture fixture;
    fixture.chunks = {
        {.domain = "k8s", .idents = "spec.template.spec.containers metadata.name Spec.upper nodot"},
        {.domain = "eks", .idents = "spec.limits.cpu"},
        {.domain = "terraform", .idents = "not.collected"},
    };
    const auto folder = fixture.build();
    KnowledgeBase kb(folder.str());
    const auto names = kb.dottedNames();
    const KnowledgeBase::DottedNames expected = {
        {"containers", {"spec.template.spec.containers"}},
        {"name", {"metadata.name"}},
        {"cpu", {"spec.limits.cpu"}},
    };
    EXPECT_EQ(*names, expected);
    EXPECT_TRUE(kb.isCached("dotted"));
    EXPECT_EQ(kb.dottedNames(), names);  // computed once
}

}  // namespace
