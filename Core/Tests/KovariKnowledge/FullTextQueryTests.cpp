// Designated initializers below leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <thread>

#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "KovariKnowledge/RowLengths.hpp"
#include "KovariKnowledge/WordPostings.hpp"
#include "Support/KnowledgeFixture.hpp"

using kovari::FullTextQuery;
using kovari::KnowledgeBase;
using kovari::RowLengths;
using kovari::SQLiteDB;
using kovari::WordPostings;
using kovari::testing::KnowledgeFixture;

namespace {

TEST(FullTextQueryTest, DistinctWordsOnceAndTheWordOrderWithRepeats) {
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::string expression;
        std::string order;
        std::size_t dropped;
    };
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("w" + std::to_string(i));
    std::string manyExpression, manyOrder;
    for (int i = 0; i < 32; ++i) {
        manyExpression += (i ? " OR \"w" : "\"w") + std::to_string(i) + "\"";
        manyOrder += (i ? " " : "") + std::to_string(i);
    }
    std::string longIdent = "a";
    for (int i = 0; i < 64; ++i) longIdent += ".b";  // 65 tokens
    const Case cases[] = {
        {"none", {}, "", "", 0},
        {"repeats", {"bucket", "policy", "bucket"}, "\"bucket\" OR \"policy\"", "0 1 0", 0},
        {"quotes removed", {"a\"b", "ab"}, "\"ab\"", "0 0", 0},
        {"no tokens, no phrase", {"\"\"", "ab"}, "\"ab\"", "0", 1},
        {"case is its own term", {"Bucket", "bucket"}, "\"Bucket\" OR \"bucket\"", "0 1", 0},
        {"first 32 distinct words", many, manyExpression, manyOrder, 8},
        // 65 tokens do not fit the token limit; the words after it still do.
        {"too many tokens", {"s3", longIdent, "ls", longIdent}, "\"s3\" OR \"ls\"", "0 1", 2},
    };
    for (const auto& c : cases) {
        const auto query = FullTextQuery::of(c.words);
        EXPECT_EQ(query.expression, c.expression) << c.name;
        EXPECT_EQ(query.order, c.order) << c.name;
        EXPECT_EQ(query.dropped, c.dropped) << c.name;
        EXPECT_EQ(query.kept + query.dropped, c.words.size()) << c.name;
    }
}

TEST(FullTextQueryTest, TokensAreRunsOfLettersAndDigits) {
    struct Case {
        std::string word;
        std::size_t tokens;
    };
    const Case cases[] = {{"s3", 1},           {"spec.replicas", 2}, {"--dry-run", 2},
                          {"버킷", 1},         {"a/b:c_d-e", 5},     {"", 0},
                          {"aws_s3_bucket", 3}};
    for (const auto& c : cases) EXPECT_EQ(FullTextQuery::tokens(c.word), c.tokens) << c.word;
}

// A base of a few hundred chunks whose texts are drawn from a small vocabulary (so words repeat
// within rows and across them), and questions of those words with repeats.
// Parameter: the options of the FTS5 tables ("" for the defaults).
class FullTextIdentityTest : public ::testing::TestWithParam<std::string> {
protected:
    static const std::vector<std::string>& vocabulary() {
        static const std::vector<std::string> words = {"bucket",    "policy",
                                                       "lifecycle", "versioning",
                                                       "Bucket",    "spec.replicas",
                                                       "--dry-run", "aws_s3_bucket",
                                                       "버킷",      "정책",
                                                       "create",    "delete",
                                                       "replicas",  "selector",
                                                       "template",  "tags",
                                                       "encrypt",   "s3",
                                                       "ls",        "cp",
                                                       "role",      "arn",
                                                       "port",      "ingress"};
        return words;
    }

    static std::string sentence(std::mt19937& random, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += (i ? " " : "") + vocabulary()[random() % vocabulary().size()];
        }
        return out;
    }

    static KnowledgeFixture fixture() {
        std::mt19937 random(29);
        KnowledgeFixture f;
        for (int i = 0; i < 300; ++i) {
            f.chunks.push_back({.key = "key_" + vocabulary()[random() % vocabulary().size()],
                                .title = sentence(random, 1 + random() % 4),
                                .text = sentence(random, random() % 60),
                                .idents = sentence(random, random() % 5)});
        }
        return f;
    }

    // The full-text statement with every word, repeats included, as its own OR term, ranked by
    // FTS5's bm25(): the rows and the scores' bits.
    std::vector<std::pair<std::int64_t, std::uint64_t>> repeatedTerms(
        const std::string& table, const std::string& columns, const std::vector<std::string>& words,
        std::int64_t limit) const {
        std::string terms;
        for (const auto& word : words) {
            std::string bare = word;
            std::erase(bare, '"');
            terms += (terms.empty() ? "\"" : " OR \"") + bare + "\"";
        }
        std::vector<std::pair<std::int64_t, std::uint64_t>> rows;
        kb->db().each("select rowid, bm25(" + table + ") from " + table + " where " + table +
                          " match ? order by bm25(" + table + ") limit ?",
                      {"{" + columns + "}: (" + terms + ")", limit}, [&](const SQLiteDB::Row& row) {
                          rows.emplace_back(*row[0].asInt(),
                                            std::bit_cast<std::uint64_t>(*row[1].real()));
                      });
        return rows;
    }

    // The distinct-word statement as the search runs it, with the table's loaded row lengths or
    // (none) FTS5's own lookup of each row's length.
    std::vector<std::pair<std::int64_t, std::uint64_t>> distinctWords(
        const std::string& table, const std::vector<std::string>& words, std::int64_t limit,
        const RowLengths* lengths = nullptr) const {
        const auto query = FullTextQuery::of(words);
        std::vector<std::pair<std::int64_t, std::uint64_t>> rows;
        const std::string rank = "word_bm25(" + table + ", ?2, ?4)";
        kb->db().each("select rowid, " + rank + " from " + table + " where " + table +
                          " match ?1 order by " + rank + " limit ?3",
                      {query.expression, query.order, limit,
                       SQLiteDB::Pointer{lengths, RowLengths::pointerType}},
                      [&](const SQLiteDB::Row& row) {
                          rows.emplace_back(*row[0].asInt(),
                                            std::bit_cast<std::uint64_t>(*row[1].real()));
                      });
        return rows;
    }

    // The same ranking summed over the words' rows kept in memory; none when that path declines.
    std::optional<std::vector<std::pair<std::int64_t, std::uint64_t>>> inMemory(
        WordPostings& postings, const std::vector<std::string>& words, std::int64_t limit,
        std::stop_token stop = {}) const {
        const auto ranked = postings.rank(kb->db(), FullTextQuery::of(words), limit, stop);
        if (!ranked) return std::nullopt;
        std::vector<std::pair<std::int64_t, std::uint64_t>> rows;
        for (const auto& row : *ranked) {
            rows.emplace_back(row.id, std::bit_cast<std::uint64_t>(row.key));
        }
        return rows;
    }
    bool sizeRecords() const { return GetParam().find("columnsize=0") == std::string::npos; }

    // Rewrites the base's file through a connection of its own.
    void write(const char* sql) const {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder.path() / KnowledgeBase::databaseFile).c_str(), &raw),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }

    // The fixture's base with its full-text tables made anew with the parameter's options.
    static kovari::testing::KnowledgeFolder build() {
        auto folder = fixture().build();
        if (GetParam().empty()) return folder;
        sqlite3* raw = nullptr;
        sqlite3_open((folder / KnowledgeBase::databaseFile).c_str(), &raw);
        const std::string options = ", " + GetParam();
        const std::string sql =
            "drop table fts_text; drop table fts_ident;"
            "create virtual table fts_text using fts5(title, text" +
            options +
            ");"
            "create virtual table fts_ident using fts5(key, idents" +
            options +
            ");"
            "insert into fts_text (rowid, title, text) select id, title, text from chunks;"
            "insert into fts_ident (rowid, key, idents) select id, key, idents from chunks;";
        EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        return folder;
    }

    kovari::testing::KnowledgeFolder folder = build();
    // Opened as the engine opens it: the index (row lengths, kept words) loading aside. The
    // tests that write the file wait for it first: its reading would hold the writer off.
    void SetUp() override { kb->ready(); }
    std::shared_ptr<KnowledgeBase> kb =
        std::make_shared<KnowledgeBase>(folder.str(), KnowledgeBase::Loading::aside);
    std::shared_ptr<const RowLengths> textLengths = RowLengths::load(kb->db(), "fts_text", 2);
    std::shared_ptr<const RowLengths> identLengths = RowLengths::load(kb->db(), "fts_ident", 2);
    WordPostings textPostings{"fts_text", "", 2, textLengths};
    WordPostings identPostings{"fts_ident", "", 2, identLengths};
};

// Searching each distinct word once must rank exactly as searching every repeat: same rows, same
// order (ties included), same score bits.
TEST_P(FullTextIdentityTest, DistinctWordsRankBitForBitAsRepeatedTerms) {
    std::mt19937 random(2029);
    int compared = 0;
    for (int q = 0; q < 150; ++q) {
        const auto question = sentence(random, 1 + random() % 24);
        const auto words = KnowledgeBase::words(question);
        if (words.empty()) continue;
        const auto idents = KnowledgeBase::identifierWords(words);
        for (const std::int64_t limit : {std::int64_t{10}, std::int64_t{3000}}) {
            const auto text = repeatedTerms("fts_text", "title text", words, limit);
            const auto ident = repeatedTerms("fts_ident", "key idents", idents, limit);
            ASSERT_EQ(distinctWords("fts_text", words, limit), text) << question;
            ASSERT_EQ(distinctWords("fts_ident", idents, limit), ident) << question;
            ASSERT_EQ(distinctWords("fts_text", words, limit, textLengths.get()), text) << question;
            ASSERT_EQ(distinctWords("fts_ident", idents, limit, identLengths.get()), ident)
                << question;
            if (sizeRecords()) {
                ASSERT_EQ(inMemory(textPostings, words, limit), text) << question;
                if (!idents.empty()) {
                    ASSERT_EQ(inMemory(identPostings, idents, limit), ident) << question;
                }
            } else {
                ASSERT_EQ(inMemory(textPostings, words, limit), std::nullopt) << question;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 250);
}

// What the search keeps per table is the ranking of the repeated terms.
TEST_P(FullTextIdentityTest, SearchRankingsAreThoseOfRepeatedTerms) {
    const std::string questions[] = {
        "버킷 버킷 bucket policy bucket spec.replicas 정책 만들기",
        "aws_s3_bucket --dry-run --dry-run ls cp ls",
        "replicas replicas replicas replicas selector",
    };
    for (const auto& question : questions) {
        KnowledgeBase::TextRankings rankings;
        kb->rankText(question, 150, rankings);
        ASSERT_EQ(rankings.size(), 2u) << question;
        const auto words = KnowledgeBase::words(question);
        for (const auto& [key, ids] : rankings) {
            const bool text = key.starts_with("fts_text\n");
            const auto expected = text ? repeatedTerms("fts_text", "title text", words, 3000)
                                       : repeatedTerms("fts_ident", "key idents",
                                                       KnowledgeBase::identifierWords(words), 3000);
            std::vector<std::int64_t> expectedIds;
            for (const auto& row : expected) expectedIds.push_back(row.first);
            EXPECT_EQ(ids, expectedIds) << question << " " << key;
        }
    }
}

// Searches of several threads at once share the kept words of one base: each gets the ranking
// of its own words, whichever thread read them first.
TEST_P(FullTextIdentityTest, ConcurrentSearchesShareKeptWords) {
    std::mt19937 random(11);
    std::vector<std::string> questions;
    std::vector<std::vector<std::int64_t>> expected;
    for (int q = 0; q < 24; ++q) {
        questions.push_back(sentence(random, 1 + random() % 10));
        std::vector<std::int64_t> ids;
        for (const auto& row : repeatedTerms("fts_text", "title text",
                                             KnowledgeBase::words(questions.back()), 3000)) {
            ids.push_back(row.first);
        }
        expected.push_back(std::move(ids));
    }
    std::vector<std::vector<std::vector<std::int64_t>>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t q = 0; q < questions.size(); ++q) {
                const auto& question = questions[(q + t * 5) % questions.size()];
                KnowledgeBase::TextRankings rankings;
                kb->rankText(question, 150, rankings);
                std::vector<std::int64_t> ids;
                for (const auto& [key, list] : rankings) {
                    if (key.starts_with("fts_text\n")) ids = list;
                }
                got[t].push_back(std::move(ids));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < got.size(); ++t) {
        for (std::size_t q = 0; q < questions.size(); ++q) {
            const std::size_t asked = (q + t * 5) % questions.size();
            EXPECT_EQ(got[t][q], expected[asked]) << questions[asked];
        }
    }
}

// Past the limits, the ranking is that of the repeated terms of the kept words only.
TEST_P(FullTextIdentityTest, LongQuestionsRankByTheirKeptWords) {
    // 20 searched words and 12 fillers fill the 32 terms; the last 4 words of the vocabulary come
    // after them and are left out, while repeats of kept words still count.
    std::vector<std::string> words(vocabulary().begin(), vocabulary().begin() + 20);
    for (int i = 0; i < 12; ++i) words.push_back("filler" + std::to_string(i));
    words.insert(words.end(), vocabulary().begin() + 20, vocabulary().end());
    words.insert(words.end(), {"bucket", "policy", "bucket"});
    const std::set<std::string> left(vocabulary().begin() + 20, vocabulary().end());
    std::vector<std::string> kept;
    for (const auto& word : words) {
        if (left.count(word) == 0) kept.push_back(word);
    }
    const auto query = FullTextQuery::of(words);
    EXPECT_EQ(query.dropped, 4u);
    const auto ranked = distinctWords("fts_text", words, 3000);
    EXPECT_FALSE(ranked.empty());
    if (sizeRecords()) {
        EXPECT_EQ(inMemory(textPostings, words, 3000), ranked);
    }
    EXPECT_EQ(ranked, repeatedTerms("fts_text", "title text", kept, 3000));
    EXPECT_NE(ranked, repeatedTerms("fts_text", "title text", words, 3000));
}

// Lengths read once stand for FTS5's own lookups only while they are those of the table: a row
// rewritten after loading makes them stale, and the ranking must then still be FTS5's.
TEST_P(FullTextIdentityTest, StaleLengthsGiveWayToTheTablesOwn) {
    if (GetParam().find("columnsize=0") == std::string::npos) {
        ASSERT_NE(textLengths, nullptr);
        EXPECT_EQ(textLengths->rows(), 300);
    } else {
        EXPECT_EQ(textLengths, nullptr);  // no size records to read: FTS5 counts each row
    }
    const std::vector<std::string> words = {"bucket", "policy", "bucket", "tags"};
    const auto before = inMemory(textPostings, words, 3000);  // keeps the words' rows
    write(
        "update fts_text set title = 'bucket', text = 'bucket policy bucket bucket lifecycle "
        "tags' where rowid = 1");
    const auto expected = repeatedTerms("fts_text", "title text", words, 3000);
    EXPECT_EQ(distinctWords("fts_text", words, 3000, textLengths.get()), expected);
    EXPECT_EQ(inMemory(textPostings, words, 3000), std::nullopt);  // the statement ranks
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.front().first, 1);
}

// A write that keeps every row's length (a word swapped for another of one token) leaves the
// loaded lengths valid but the kept rows of both words wrong: they are read again.
TEST_P(FullTextIdentityTest, KeptWordsGiveWayToAWrittenTable) {
    if (!sizeRecords()) GTEST_SKIP() << "no size records: the statement always ranks";
    const std::vector<std::string> words = {"bucket", "policy", "bucket"};
    const auto before = inMemory(textPostings, words, 3000);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(textPostings.words(), 2u);
    // Row 2 rewritten as the word "policy" once per token of each column.
    const auto row = kb->db().first("select title, text from fts_text where rowid = 2");
    ASSERT_TRUE(row.has_value());
    std::string columns[2];
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t t = 0; t < FullTextQuery::tokens((*row)[c].asText()); ++t) {
            columns[c] += "policy ";
        }
    }
    ASSERT_FALSE(columns[0].empty() && columns[1].empty());
    write(("update fts_text set title = '" + columns[0] + "', text = '" + columns[1] +
           "' where rowid = 2")
              .c_str());
    const auto expected = repeatedTerms("fts_text", "title text", words, 3000);
    ASSERT_NE(before, expected);  // the write changed the ranking
    EXPECT_EQ(inMemory(textPostings, words, 3000), expected);
}

// With room for few words, the least recently used give way; rankings stay exact and the kept
// bytes within the budget.
TEST_P(FullTextIdentityTest, KeptWordsStayWithinTheirBudget) {
    if (!sizeRecords()) GTEST_SKIP() << "no size records: the statement always ranks";
    constexpr std::size_t budget = 4096;
    WordPostings small{"fts_text", "", 2, textLengths, budget};
    std::mt19937 random(7);
    for (int q = 0; q < 40; ++q) {
        const auto words = KnowledgeBase::words(sentence(random, 1 + random() % 12));
        if (words.empty()) continue;
        ASSERT_EQ(inMemory(small, words, 50), repeatedTerms("fts_text", "title text", words, 50));
        EXPECT_LE(small.bytes(), budget);
    }
    EXPECT_GT(small.words(), 0u);
}

// A stopped search gets no ranking from memory (the caller's statement then stops too).
TEST_P(FullTextIdentityTest, StoppedRankingGivesNone) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(inMemory(textPostings, {"bucket", "policy"}, 10, stop.get_token()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(TableOptions, FullTextIdentityTest,
                         ::testing::Values("", "tokenize='porter unicode61'", "columnsize=0"));

TEST(RowLengthsTest, TableTotalsAreRowsThenColumnSums) {
    struct Case {
        std::string name;
        std::string hex;
        int columns;
        std::optional<std::pair<std::int64_t, std::int64_t>> totals;
    };
    const Case cases[] = {
        {"rows and two columns", "030507", 2, std::pair<std::int64_t, std::int64_t>{3, 12}},
        {"two-byte rows", "81000102", 2, std::pair<std::int64_t, std::int64_t>{128, 3}},
        {"a column missing", "0305", 2, std::nullopt},
        {"empty record", "", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RowLengths::tableTotals(c.hex, c.columns), c.totals) << c.name;
    }
}

TEST(RowLengthsTest, SizeRecordsSumTheirColumns) {
    struct Case {
        std::string name;
        std::string hex;
        int columns;
        std::optional<std::uint32_t> tokens;
    };
    const Case cases[] = {
        {"one byte each", "0305", 2, 8},
        {"two-byte size", "81000A", 2, 138},  // 0x81 0x00 is 128
        {"columns past the record", "03", 2, std::nullopt},
        {"size cut inside", "0381", 2, std::nullopt},
        {"extra bytes ignored", "010203", 2, 3},
        {"past 2^31", "8880808000", 1, std::nullopt},  // 2^31
        {"not hexadecimal", "0G", 1, std::nullopt},
        {"empty record", "", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RowLengths::recordTokens(c.hex, c.columns), c.tokens) << c.name;
    }
}

}  // namespace
