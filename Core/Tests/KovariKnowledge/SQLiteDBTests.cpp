// Designated initializers below leave the other fields at their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "KovariKnowledge/SQLiteDB.hpp"
#include "Support/KnowledgeFixture.hpp"

using kovari::SQLiteDB;
using kovari::testing::KnowledgeFixture;
using kovari::testing::KnowledgeFolder;

namespace {

// A database with a table `t` whose rows hold values of every storage class.
class SQLiteDBTest : public ::testing::Test {
protected:
    // The fixture writes the database file first, then a raw writable connection adds the table.
    // That connection is closed before SQLiteDB opens the file, since the class under test refuses
    // writes and could not create the table itself.
    void SetUp() override {
        KnowledgeFixture fixture;
        fixture.chunks = {{.key = "first", .text = "one"}, {.key = "second", .text = "two"}};
        fixture.writeTo(folder.path());
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((folder / "infra.sqlite").c_str(), &raw), SQLITE_OK);
        // Tests rely on these six rows and their order. The BLOB is "ab", a NUL and "cd"; the cast
        // text holds the byte FF between A and B, which is not valid UTF-8.
        const char* sql =
            "create table t (v);"
            "insert into t values (null), (42), (2.5), ('text'), (x'6162006364'),"
            " (cast(x'41ff42' as text));";
        ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
        db = SQLiteDB::open((folder / "infra.sqlite").string());
    }

    // Declared before db, so it is destroyed after it: the fixture's hold on the database ends
    // before the folder object goes.
    KnowledgeFolder folder{"kovari-sqlite"};
    std::shared_ptr<SQLiteDB> db;
};

TEST_F(SQLiteDBTest, MissingFileGivesSQLitesMessage) {
    try {
        SQLiteDB::open((folder / "missing.sqlite").string());
        FAIL() << "opened a missing file";
    } catch (const SQLiteDB::Failure& failure) {
        EXPECT_EQ(failure.message(), "unable to open database file");
    }
    // A plain sqlite3_open would create a missing file, so the failed open must also leave nothing
    // behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.sqlite"));
}

TEST_F(SQLiteDBTest, ValuesFollowTheStorageClassOfEachRow) {
    const auto rows = db->rows("select v from t order by rowid");
    // Fatal on purpose, because the lines below index six rows without further checks.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[0][0].isNull());
    EXPECT_EQ(rows[1][0], SQLiteDB::Value{std::int64_t{42}});
    EXPECT_EQ(rows[2][0], SQLiteDB::Value{2.5});
    EXPECT_EQ(rows[3][0], SQLiteDB::Value{std::string("text")});
    EXPECT_EQ(rows[4][0], SQLiteDB::Value{std::string("ab")});  // a BLOB up to its first NUL
    EXPECT_EQ(rows[5][0], SQLiteDB::Value{std::string("A\xEF\xBF\xBD"
                                                      "B")});  // U+FFFD
}

// A row read in place gives what `each` gives, and a column's bytes are those hex() spells, for
// every storage class (the size records were once read through hex()).
TEST_F(SQLiteDBTest, RowsReadInPlaceGiveTheValuesAndTheBytesHexSpells) {
    const auto rows = db->rows("select v from t order by rowid");
    std::vector<SQLiteDB::Value> values;
    std::vector<std::string> bytes, spelled;
    // SQLite itself supplies the expected spelling in the second column, so the bytes of the first
    // are compared with an independent result.
    db->eachInPlace("select v, hex(v) from t order by rowid", {},
                    [&](const SQLiteDB::RowView& row) {
                        // A failed ASSERT leaves only this lambda, not the test. The row would
                        // then be absent from the vectors, and the size check after the statement
                        // stops the test before the loop indexes them.
                        ASSERT_EQ(row.size(), 2);
                        values.push_back(row.value(0));
                        const auto view = row.bytes(0);
                        std::string hex;
                        for (const std::uint8_t byte : view) {
                            constexpr char digits[] = "0123456789ABCDEF";
                            // The high half of the byte comes first, as in hex(): 0x62 gives "6"
                            // and then "2".
                            hex += digits[byte >> 4];
                            hex += digits[byte & 0xF];
                        }
                        bytes.push_back(hex);
                        spelled.push_back(row.value(1).asText());
                        EXPECT_TRUE(row.bytes(2).empty());  // past the last column
                    });
    ASSERT_EQ(values.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(values[i], rows[i][0]) << i;
        // Numbers are compared through their text form: 42 gives the bytes of "42", spelled 3432.
        // For the NULL row both sides are empty.
        EXPECT_EQ(bytes[i], spelled[i]) << i;
    }
    EXPECT_EQ(spelled[4], "6162006364");  // the whole BLOB, its NUL included
}

TEST_F(SQLiteDBTest, FailedStatementLeavesTheConnectionUsable) {
    struct Case {
        std::string sql;
        std::string message;
    };
    const Case cases[] = {
        {"selec 1", "near \"selec\": syntax error"},
        {"select * from nowhere", "no such table: nowhere"},
    };
    for (const auto& c : cases) {
        try {
            db->rows(c.sql);
            // Non-fatal, so a statement that wrongly succeeds still lets the check below and the
            // remaining cases run.
            ADD_FAILURE() << c.sql;
        } catch (const SQLiteDB::Failure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
        EXPECT_EQ(db->rows("select 7")[0][0].asInt(), 7);
    }
}

TEST_F(SQLiteDBTest, ConnectionIsReadOnly) {
    EXPECT_THROW(db->rows("insert into t values (1)"), SQLiteDB::Failure);
    EXPECT_THROW(db->rows("create table u (x)"), SQLiteDB::Failure);
    // Still the six rows of SetUp, so the refused insert left no trace.
    EXPECT_EQ(db->rows("select count(*) from t")[0][0].asInt(), 6);
}

TEST_F(SQLiteDBTest, ValueIntTable) {
    using Value = SQLiteDB::Value;
    struct Case {
        Value value;
        std::optional<std::int64_t> expected;
    };
    // Text has to be a whole decimal number with an optional sign; a blank, a fraction or a lone
    // sign gives no value. A double is truncated towards zero, so -2.9 gives -2. Whatever does not
    // fit gives no value rather than a wrapped one: 9223372036854775808 is one above INT64_MAX,
    // and 1e19 is beyond it as well.
    const Case cases[] = {
        {{std::string("42")}, 42},
        {{std::string("+7")}, 7},
        {{std::string("-13")}, -13},
        {{std::string("4.0")}, std::nullopt},
        {{std::string(" 1")}, std::nullopt},
        {{std::string("")}, std::nullopt},
        {{std::string("+")}, std::nullopt},
        {{std::string("9223372036854775807")}, INT64_MAX},
        {{std::string("-9223372036854775808")}, INT64_MIN},
        {{std::string("9223372036854775808")}, std::nullopt},
        {{2.9}, 2},
        {{-2.9}, -2},
        {{std::nan("")}, std::nullopt},
        {{std::numeric_limits<double>::infinity()}, std::nullopt},
        {{1e19}, std::nullopt},
        {{std::int64_t{5}}, 5},
        {Value::null(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.asInt(), c.expected) << c.value.asText();
}

TEST_F(SQLiteDBTest, ValueAsTextTable) {
    using Value = SQLiteDB::Value;
    struct Case {
        Value value;
        std::string expected;
    };
    // A whole double keeps its ".0", so 3.0 and the integer 3 remain distinct as text. NULL reads
    // as empty text, so only isNull() tells it from an empty string.
    const Case cases[] = {
        {{2.5}, "2.5"},      {{3.0}, "3.0"}, {{std::int64_t{3}}, "3"}, {{std::string("x")}, "x"},
        {Value::null(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.asText(), c.expected);
}

TEST_F(SQLiteDBTest, ThrowingBodyStopsTheStatementAndPassesItsError) {
    int calls = 0;
    // The body's own exception type has to arrive unchanged, not wrapped in a Failure.
    EXPECT_THROW(db->each("select v from t", {},
                          [&](const SQLiteDB::Row&) {
                              ++calls;
                              throw std::logic_error("stop here");
                          }),
                 std::logic_error);
    // The table has six rows, so one call shows that stepping ended with the throw; the count
    // below shows that the database still answers.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(db->rows("select count(*) from t")[0][0].asInt(), 6);
}

TEST_F(SQLiteDBTest, OnlyTheFirstStatementRunsAndArgumentsBindByPosition) {
    // The text after the first semicolon is ignored without an error, so a caller cannot chain
    // statements in one call.
    const auto rows = db->rows("select 1; select 2");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].asInt(), 1);

    // The third argument gives its length explicitly, because the literal alone would already end
    // at the NUL when the string is built.
    const auto bound = db->rows("select ?, ?, length(?)",
                                {std::string("a"), std::int64_t{9}, std::string("ab\0cd", 5)});
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0][0].asText(), "a");
    EXPECT_EQ(bound[0][1].asInt(), 9);
    EXPECT_EQ(bound[0][2].asInt(), 2);  // the text ends at its NUL
}

TEST_F(SQLiteDBTest, FirstAppendsLimitOne) {
    std::vector<std::string> seen;
    // The observer receives the SQL as it is run, which makes the appended limit visible. It
    // captures a local vector by reference, so it is removed before that vector goes out of scope;
    // db outlives the test body.
    db->observe([&](const std::string& sql) { seen.push_back(sql); });
    EXPECT_EQ(db->first("select v from t where v = 42")->at(0).asInt(), 42);
    EXPECT_FALSE(db->first("select v from t where v = 43").has_value());
    db->observe(nullptr);
    // One entry for each call, including the one that found no row.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "select v from t where v = 42 limit 1");
}

// Guards the deadlock of a body that runs a statement on its own connection: it fails at once.
TEST_F(SQLiteDBTest, NestedStatementFailsInsteadOfWaitingForEver) {
    std::string message;
    // The failure is caught inside the body, so the outer statement ends normally and the query
    // after it can show that the connection was released.
    db->each("select 1", {}, [&](const SQLiteDB::Row&) {
        try {
            db->rows("select 2");
        } catch (const SQLiteDB::Failure& failure) {
            message = failure.message();
        }
    });
    EXPECT_EQ(message, "nested statement");
    EXPECT_EQ(db->rows("select 3")[0][0].asInt(), 3);
}

TEST_F(SQLiteDBTest, StatementsFromManyThreadsAllComplete) {
    std::atomic<int> total{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                total += static_cast<int>(db->rows("select v from t").size());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Four threads with 50 statements of six rows each make 1200; a lost or repeated row would
    // change the sum.
    EXPECT_EQ(total.load(), 4 * 50 * 6);
    EXPECT_LE(db->openConnections(), SQLiteDB::maxConnections);
}

// Guards one long statement holding up every other: a statement runs while another thread's
// statement is still between two of its rows, on a second connection.
TEST_F(SQLiteDBTest, StatementsOfTwoThreadsRunAtTheSameTime) {
    // The two promises force the overlap: the holder reports from inside its row callback, then
    // stays there until the main thread has finished its own statement.
    std::promise<void> started;
    std::promise<void> otherDone;
    auto otherDoneSeen = otherDone.get_future();
    bool ranMeanwhile = false;
    std::thread holder([&] {
        // The limit keeps the body to one call; a second set_value on the same promise would
        // throw.
        db->each("select v from t limit 1", {}, [&](const SQLiteDB::Row&) {
            started.set_value();
            // Bounded only so that a regression fails instead of hanging.
            ranMeanwhile =
                otherDoneSeen.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        });
    });
    // Without this wait the count could finish before the holder has begun, and the test would
    // prove nothing.
    started.get_future().wait();
    EXPECT_EQ(db->rows("select count(*) from t")[0][0].asInt(), 6);
    otherDone.set_value();
    holder.join();
    // The flag is a plain bool written by the holder, so it may be read only after the join.
    EXPECT_TRUE(ranMeanwhile);
    // One connection was busy under the holder and one served the count; the earlier statements
    // opened no more.
    EXPECT_EQ(db->openConnections(), 2u);
}

// Guards a cancelled answer whose statement ran on to its end: the statement stops at once,
// long before its next row.
TEST_F(SQLiteDBTest, StopTokenInterruptsARunningStatement) {
    std::stop_source stop;
    int rows = 0;
    std::string message;
    try {
        // A row every million steps, without end.
        db->each(
            "with recursive c(x) as (select 1 union all select x + 1 from c) "
            "select x from c where x % 1000000 = 0",
            {},
            [&](const SQLiteDB::Row&) {
                // The stop is requested while the first row is being handled. The next row is a
                // million steps away, so the statement has to be interrupted in between and the
                // body is not called again.
                if (++rows == 1) stop.request_stop();
                // The query has no end, so this is the way out if the stop is ignored. The handler
                // below does not catch a logic_error, so the test then fails instead of looping.
                if (rows > 500) throw std::logic_error("not interrupted");
            },
            stop.get_token());
    } catch (const SQLiteDB::Failure& failure) {
        message = failure.message();
    }
    EXPECT_EQ(message, SQLiteDB::interrupted);
    EXPECT_EQ(rows, 1);
    // The connection goes back without its stop handler; a stop requested before the start
    // runs nothing.
    EXPECT_EQ(db->rows("select count(*) from t")[0][0].asInt(), 6);
    EXPECT_THROW(db->rows("select 1", {}, stop.get_token()), SQLiteDB::Failure);
}

}  // namespace
