// Designated initializers below leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <stop_token>

#include "KovariKnowledge/KnowledgeBase.hpp"
#include "Support/KnowledgeFixture.hpp"

using kovari::KBHit;
using kovari::KnowledgeBase;
using kovari::testing::FixtureVectors;
using kovari::testing::KnowledgeFixture;

namespace {

using Words = std::vector<std::string>;

// Two steps are checked in a row: splitting the question into words, then picking the words for
// the identifier search out of that result. Stop words go whatever their case, so "The AWS CLI"
// leaves nothing. Words keep the question's order, and English terms for Korean words are appended
// after them.
TEST(HybridSearchWordsTest, PatternStopWordsAndKoreanExpansion) {
    struct Case {
        std::string text;
        Words words;
        Words idents;
    };
    // Expansion does not remove repeats: "자동 확장" yields "autoscaling" twice. For identifiers,
    // words such as "--dry-run" or "spec.replicas" displace all the others when present; where no
    // word qualifies, as in "list pods", the full word list is used instead. "s3" alone does not
    // qualify. A lone Korean syllable such as "와" is dropped, while the single letter "a" stays.
    const Case cases[] = {
        {"s3 버킷 만들기",
         {"s3", "버킷", "만들기", "create", "bucket"},
         {"s3", "버킷", "만들기", "create", "bucket"}},
        {"The AWS CLI", {}, {}},
        {"자동 확장",
         {"자동", "확장", "autoscaling", "scale", "autoscaling"},
         {"자동", "확장", "autoscaling", "scale", "autoscaling"}},
        {"aws s3 --dry-run ls", {"s3", "--dry-run", "ls"}, {"--dry-run"}},
        {"list pods", {"list", "pods"}, {"list", "pods"}},
        {"Set spec.replicas 와 a 한", {"Set", "spec.replicas", "a"}, {"spec.replicas"}},
        {"!!! ???", {}, {}},
    };
    for (const auto& c : cases) {
        const auto words = KnowledgeBase::words(c.text);
        EXPECT_EQ(words, c.words) << c.text;
        EXPECT_EQ(KnowledgeBase::identifierWords(words), c.idents) << c.text;
    }
}

// The key text decides which filters share one cached mask, so filters that select differently by
// domain, kind or version must not collide here.
TEST(HybridSearchWordsTest, MaskKeys) {
    struct Case {
        KnowledgeBase::Filter filter;
        std::string key;
    };
    // An unset list and an empty one give the same key, as do an unset and an empty version. List
    // entries are quoted and joined with ", ", and the three parts are separated by "|".
    const Case cases[] = {
        {{}, "mask:[]|[]|"},
        {{.domains = std::vector<std::string>{}, .version = ""}, "mask:[]|[]|"},
        {{.domains = std::vector<std::string>{"a", "b"},
          .kinds = std::vector<std::string>{"k"},
          .version = "1.34"},
         "mask:[\"a\", \"b\"]|[\"k\"]|1.34"},
    };
    for (const auto& c : cases) EXPECT_EQ(KnowledgeBase::maskKey(c.filter), c.key);
}

// Four chunks with known texts and one-dimensional-looking vectors (dim 10 uses lane 0).
class HybridSearchTest : public ::testing::Test {
protected:
    // Ids follow the position in this list, starting at 1, and the tests below spell them out, so
    // reordering or inserting chunks changes their expected results. Chunks 1 and 2 share a key
    // and differ in version; 3 and 4 have an empty version. No vectors are set, so tests that want
    // a dense list pass its scores in themselves.
    static KnowledgeFixture fixture() {
        KnowledgeFixture f;
        f.chunks = {
            {.domain = "k8s",
             .kind = "k8s_schema",
             .key = "io.k8s.api.apps.v1.Deployment",
             .version = "1.34",
             .title = "Deployment",
             .text = "replicas selector template",
             .source = "k8s",
             .idents = "spec.replicas"},
            {.domain = "k8s",
             .kind = "k8s_schema",
             .key = "io.k8s.api.apps.v1.Deployment",
             .version = "1.33",
             .title = "Deployment old",
             .text = "replicas",
             .idents = ""},
            {.domain = "k8s",
             .kind = "k8s_doc",
             .key = "deployment",
             .version = "",
             .title = "Deployments",
             .text = "A Deployment manages replicas",
             .idents = ""},
            {.domain = "awscli",
             .kind = "aws_command",
             .key = "aws s3 cp",
             .version = "",
             .title = "aws s3 cp",
             .text = "copy files to a bucket",
             .idents = "--recursive --dry-run"},
        };
        return f;
    }

    void SetUp() override { kb = std::make_shared<KnowledgeBase>(folder.str()); }

    // Declared before kb on purpose of lifetime: members are destroyed in reverse order, so the
    // fixture lets go of the base before the folder holding its file goes away.
    kovari::testing::KnowledgeFolder folder = fixture().build();
    std::shared_ptr<KnowledgeBase> kb;
};

// Keeps the order of the hits, so comparing the result checks the ranking as well as the
// selection.
std::vector<std::int64_t> ids(const std::vector<KBHit>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& hit : hits) out.push_back(hit.id);
    return out;
}

// An empty question leaves only the dense list, where scores[i] belongs to chunk id i + 1. With n
// = 2 the tied chunks 2 and 3 fill the list; the hit at rank r, counted from 0, scores 1 / (60 +
// r).
TEST_F(HybridSearchTest, DenseTopNKeepsLowerIdsFirstOnTies) {
    const std::vector<float> scores = {0.5f, 0.9f, 0.9f, 0.1f};
    const auto hits = kb->search("", 10, {}, 2, scores);
    EXPECT_EQ(ids(hits), (std::vector<std::int64_t>{2, 3}));
    EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 60);
    EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 61);
    // An exact comparison works only because sim is rounded to three decimals as a double; 0.9f
    // merely widened would not equal 0.9.
    EXPECT_EQ(hits[0].sim, 0.9);
}

TEST_F(HybridSearchTest, FusionOfTheThreeLists) {
    // Chunk 4 leads the dense list and the identifier list; only the text list finds chunk 3.
    const std::vector<float> scores = {0, 0, 0, 1};
    // With n = 1 each list gives at most one chunk. "--recursive" stands only in the idents of
    // chunk 4, so the text list adds nothing, and the score is dense 1/60 plus identifier 0.8/60,
    // or 0.03.
    const auto hits = kb->search("--recursive", 10, {}, 1, scores);
    ASSERT_EQ(ids(hits), (std::vector<std::int64_t>{4}));
    EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 60 + 0.8 / 60);

    // Without scores there is no dense list, and "manages" is in no key or idents, so the text
    // list's weight of 0.6 stands alone: 0.6/60 = 0.01.
    const auto text = kb->search("manages", 10, {}, 5);
    ASSERT_EQ(ids(text), (std::vector<std::int64_t>{3}));
    EXPECT_DOUBLE_EQ(text[0].score, 0.6 / 60);
    // Chunk 3 sets no source in the fixture, hence "fixture" here.
    const KBHit expected{3,
                         "k8s",
                         "k8s_doc",
                         "deployment",
                         "",
                         "Deployments",
                         "A Deployment manages replicas",
                         "fixture",
                         0.6 / 60,
                         1.0};
    EXPECT_EQ(text[0], expected);
}

TEST_F(HybridSearchTest, SimRoundsHalvesAwayFromZero) {
    struct Case {
        float score;
        double sim;
    };
    // 0.0625 is exact in binary, so times 1000 it is a true half, 62.5. Rounding halves to even
    // would give 0.062 rather than 0.063; the negative case shows that the direction is away from
    // zero and not upward.
    const Case cases[] = {{0.0625f, 0.063}, {0.12345f, 0.123}, {-0.0625f, -0.063}};
    for (const auto& c : cases) {
        // The other chunks score -1, so chunk 1 takes the single place even when its own score is
        // negative.
        const std::vector<float> scores = {c.score, -1, -1, -1};
        const auto hits = kb->search("", 1, {}, 1, scores);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].sim, c.sim) << c.score;
    }
}

TEST_F(HybridSearchTest, FiltersRestrictEveryList) {
    struct Case {
        std::string name;
        KnowledgeBase::Filter filter;
        std::vector<std::int64_t> ids;
    };
    // Falling scores make the dense order the id order, and n = 10 exceeds the four chunks, so
    // each expected list is simply the ids the filter lets through.
    const std::vector<float> scores = {0.4f, 0.3f, 0.2f, 0.1f};
    // A version filter drops only chunks with a different, non-empty version: "1.34" removes chunk
    // 2 (1.33) and keeps 3 and 4. A list naming an unknown domain selects nothing, unlike an empty
    // list, which shares its mask key with no filter.
    const Case cases[] = {
        {"none", {}, {1, 2, 3, 4}},
        {"version 1.34 passes empty versions", {.version = "1.34"}, {1, 3, 4}},
        {"kinds", {.kinds = std::vector<std::string>{"k8s_doc", "aws_command"}}, {3, 4}},
        {"unknown domain selects nothing", {.domains = std::vector<std::string>{"nowhere"}}, {}},
        {"key prefix", {.keyPrefix = "io.k8s."}, {1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(kb->search("", 10, c.filter, 10, scores)), c.ids) << c.name;
    }
}

TEST_F(HybridSearchTest, KeyPrefixMasksAreNeverCached) {
    const KnowledgeBase::Filter byPrefix{.domains = std::vector<std::string>{"k8s"},
                                         .keyPrefix = "io."};
    const KnowledgeBase::Filter plain{.domains = std::vector<std::string>{"k8s"}};
    // This search and the check after it must come before the plain filter's mask is requested:
    // both filters name the same domain, and an entry found now can only stem from the prefixed
    // search.
    kb->search("replicas", 5, byPrefix, 5);
    EXPECT_FALSE(kb->isCached(KnowledgeBase::maskKey(byPrefix)));
    const auto first = kb->mask(plain);
    EXPECT_TRUE(kb->isCached(KnowledgeBase::maskKey(plain)));
    EXPECT_EQ(kb->mask(plain), first);
    // Two masks of one filter select the same chunks, so the inequality is about identity: each
    // call builds a new mask.
    EXPECT_NE(kb->mask(byPrefix), kb->mask(byPrefix));
}

TEST_F(HybridSearchTest, SharedRankingsGiveTheSameHits) {
    const KnowledgeBase::Filter filters[] = {
        {},
        {.domains = std::vector<std::string>{"k8s"}},
        {.kinds = std::vector<std::string>{"aws_command"}},
        {.version = "1.33"},
        {.keyPrefix = "io.k8s."},
    };
    KnowledgeBase::TextRankings rankings;
    for (const auto& query : {"replicas deployment", "--recursive copy", "replicas"}) {
        for (const auto& filter : filters) {
            for (std::int64_t n : {1, 2, 10}) {
                // The search without rankings computes everything afresh and serves as the
                // reference for the one that may reuse an entry left by an earlier filter.
                EXPECT_EQ(kb->search(query, 10, filter, n, std::nullopt, &rankings),
                          kb->search(query, 10, filter, n))
                    << query << " n=" << n;
            }
        }
    }
    // 45 searches share the map but leave 18 entries: the five filters add none, so a kept ranking
    // must not depend on the filter of the search that made it.
    EXPECT_EQ(rankings.size(), 3u * 2u * 3u);  // per query words, table and n
}

TEST_F(HybridSearchTest, QuestionTextCannotAlterTheFullTextQuery) {
    // Quotes, FTS5 operators and SQL in the question are searched as plain words.
    const std::string hostile[] = {
        "\"replicas\" OR 1=1; drop table chunks --",
        "replicas NEAR(\"a\" \"b\") {title}:x*",
        "replicas' or ''='",
    };
    // Each question still contains "replicas", which three chunks hold, so hits are expected once
    // the rest is treated as ordinary terms.
    for (const auto& question : hostile) {
        const auto hits = kb->search(question, 10, {}, 10);
        EXPECT_FALSE(hits.empty()) << question;
    }
    EXPECT_EQ(kb->chunkCount(), 4);
}

// Guards a cancelled answer whose search went on: a stopped search runs no full-text statement
// and keeps no ranking for later searches of the same answer.
TEST_F(HybridSearchTest, StoppedSearchKeepsNoRanking) {
    std::stop_source stop;
    stop.request_stop();
    KnowledgeBase::TextRankings rankings;
    EXPECT_TRUE(
        kb->search("replicas", 10, {}, 10, std::nullopt, &rankings, stop.get_token()).empty());
    EXPECT_TRUE(rankings.empty());
    // The same map is used again on purpose: an empty ranking left behind by the stopped search
    // would be reused here and hide the hits. The two entries are one per full-text table.
    EXPECT_FALSE(kb->search("replicas", 10, {}, 10, std::nullopt, &rankings).empty());
    EXPECT_EQ(rankings.size(), 2u);
}

// The column filter is dropped only where it names every column: a full-text table with a
// column the search does not cover keeps it, and that column's words find nothing.
TEST(HybridSearchColumnsTest, ExtraFullTextColumnStaysOutOfTheSearch) {
    KnowledgeFixture fixture;
    fixture.chunks = {{.title = "one", .text = "replicas"}, {.title = "two", .text = "other"}};
    const auto folder = fixture.build();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((folder / KnowledgeBase::databaseFile).c_str(), &raw), SQLITE_OK);
    // The rowids are written out because a full-text row stands for the chunk with the same id.
    // "hidden" is put only in the extra column of row 2, so that column alone could make it match.
    const char* sql =
        "drop table fts_text; create virtual table fts_text using fts5(title, text, note);"
        "insert into fts_text (rowid, title, text, note) values (1, 'one', 'replicas', ''),"
        " (2, 'two', 'other', 'hidden');";
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    KnowledgeBase kb(folder.str());
    EXPECT_EQ(ids(kb.search("replicas", 10, {}, 10)), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(kb.search("hidden", 10, {}, 10).empty());
}

TEST_F(HybridSearchTest, EdgeCases) {
    EXPECT_TRUE(kb->search("replicas", 10, {}, 0).empty());  // n = 0: every list empty
    EXPECT_TRUE(kb->search("replicas", 0, {}, 10).empty());
    EXPECT_TRUE(kb->search("!!!", 10, {}, 10).empty());
    // Scores of another length never index outside the chunks.
    EXPECT_EQ(ids(kb->search("", 10, {}, 10, std::vector<float>{0.5f})),
              (std::vector<std::int64_t>{1}));
    EXPECT_FALSE(kb->scores({1, 2, 3}).has_value());  // no vectors
}

// The index loaded aside from the opening (as the engine opens a base) gives every search the
// hits, scores and similarities, bit for bit, of one loaded at opening.
TEST(HybridSearchLoadingTest, AnIndexLoadedAsideSearchesAsOneLoadedNow) {
    const auto folder = KnowledgeFixture::sample().build();
    const KnowledgeBase now(folder.str(), KnowledgeBase::Loading::now);
    const KnowledgeBase aside(folder.str(), KnowledgeBase::Loading::aside);
    ASSERT_EQ(aside.chunkCount(), now.chunkCount());
    std::vector<float> scores(static_cast<std::size_t>(now.chunkCount()));
    // The scores repeat every seven chunks, so in a larger base the order of ties is compared too.
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>(i % 7) / 7;
    struct Case {
        std::string query;
        KnowledgeBase::Filter filter;
    };
    const Case cases[] = {
        {"s3 버킷 lifecycle 정책 aws_s3_bucket", {}},
        {"deployment replicas probe", {.domains = std::vector<std::string>{"k8s"}}},
        {"aws s3 cp --recursive --dry-run", {.kinds = std::vector<std::string>{"aws_command"}}},
        {"workflow matrix cache", {.version = "1.34", .keyPrefix = "a"}},
        {"", {}},
    };
    int found = 0;
    for (const auto& c : cases) {
        for (const bool dense : {false, true}) {
            const std::optional<std::vector<float>> queryScores =
                dense ? std::optional(scores) : std::nullopt;
            const auto expected = now.search(c.query, 8, c.filter, 20, queryScores);
            const auto actual = aside.search(c.query, 8, c.filter, 20, queryScores);
            // Must stop the test on a mismatch, since the loop below indexes both lists by one
            // size.
            ASSERT_EQ(actual.size(), expected.size()) << c.query;
            for (std::size_t i = 0; i < actual.size(); ++i) {
                EXPECT_EQ(actual[i], expected[i]) << c.query << " #" << i;
                // Floating-point equality takes 0.0 and -0.0 as the same; comparing the bits does
                // not.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(actual[i].score),
                          std::bit_cast<std::uint64_t>(expected[i].score));
            }
            found += static_cast<int>(actual.size());
        }
    }
    // Two empty results also compare equal, so this makes sure that the cases really found
    // something.
    EXPECT_GT(found, 10);
    EXPECT_EQ(aside.keys(), now.keys());
    EXPECT_EQ(aside.domainCode(), now.domainCode());
    EXPECT_EQ(aside.kindNames(), now.kindNames());
}

// Guards the first question that waited for the whole index before its full-text statements:
// ranking needs only the row lengths, so it runs while the index loads (and even when the index
// cannot load); a search's mask then waits for the index and throws its failure.
TEST(HybridSearchLoadingTest, RankingNeedsNoIndex) {
    KnowledgeFixture fixture;
    for (const char* text : {"bucket lifecycle", "bucket policy", "queue"}) {
        fixture.chunks.push_back({.key = "k", .text = text});
    }
    fixture.idLiterals = {"1", "2", "4"};  // the index refuses ids that are not 1...n
    const auto folder = fixture.build();
    // Opening must succeed even though the ids 1, 2, 4 have a gap; with loading aside, the failure
    // surfaces only when something needs the index.
    const KnowledgeBase kb(folder.str(), KnowledgeBase::Loading::aside);
    KnowledgeBase::TextRankings rankings;
    kb.rankText("bucket", 10, rankings);
    std::vector<std::int64_t> ranked;
    // The rankings are kept per table, so a chunk may appear in more than one. Merging, sorting
    // and removing repeats leaves the set of chunks found, whichever table found them.
    for (const auto& [key, ids] : rankings) ranked.insert(ranked.end(), ids.begin(), ids.end());
    std::sort(ranked.begin(), ranked.end());
    ranked.erase(std::unique(ranked.begin(), ranked.end()), ranked.end());
    EXPECT_EQ(ranked, (std::vector<std::int64_t>{1, 2}));
    try {
        kb.search("bucket", 3, {}, 10);
        ADD_FAILURE() << "a search whose mask needs a broken index did not fail";
    } catch (const kovari::SQLiteDB::Failure& failure) {
        EXPECT_EQ(failure.message(), "chunk ids are not 1...n");
    }
}

TEST(HybridSearchScoresTest, ScoresNeedTheRightDimension) {
    KnowledgeFixture fixture;
    fixture.chunks = {{.text = "a"}, {.text = "b"}};
    // The values lie chunk after chunk, three each. A query of ones sums each row: 0.5 + 0.25 +
    // 0.125 = 0.875 and 0.0625 + 0 + 1 = 1.0625. All are exact in binary, which permits the exact
    // comparison.
    fixture.vectors = FixtureVectors{.dim = 3, .values = {0.5f, 0.25f, 0.125f, 0.0625f, 0, 1}};
    const auto folder = fixture.build();
    KnowledgeBase kb(folder.str());
    // A query of two values against three-dimensional vectors gives no scores at all, not scores
    // over the shared part.
    EXPECT_FALSE(kb.scores({1, 1}).has_value());
    EXPECT_EQ(kb.scores({1, 1, 1}), (std::vector<float>{0.875f, 1.0625f}));
}

}  // namespace
