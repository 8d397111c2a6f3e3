#include "KovariKnowledge/SQLiteDB.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KovariKit/Text.hpp"

namespace kovari {

namespace {

// SQLite's "transient" destructor marker: SQLite copies the bound text.
sqlite3_destructor_type transientMarker() {
    static const sqlite3_destructor_type marker = SQLITE_TRANSIENT;
    return marker;
}

SQLiteDB::Value columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return {sqlite3_column_int64(statement, column)};
        case SQLITE_FLOAT:
            return {sqlite3_column_double(statement, column)};
        case SQLITE_NULL:
            return SQLiteDB::Value::null();
        default: {
            // Text and BLOB alike: the bytes up to the first NUL, made valid UTF-8.
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            if (text == nullptr) return SQLiteDB::Value::null();
            return {sanitizeUtf8(std::string_view(text, std::strlen(text)))};
        }
    }
}

// Releases the statement lock and the owner mark on every path out of `each`.
struct StatementGuard {
    std::atomic<std::thread::id>& owner;
    sqlite3_stmt* statement = nullptr;
    ~StatementGuard() {
        if (statement != nullptr) sqlite3_finalize(statement);
        owner.store(std::thread::id{});
    }
};

}  // namespace

std::optional<std::int64_t> SQLiteDB::Value::asInt() const {
    if (const auto* number = integer()) return *number;
    if (const auto* number = real()) {
        const double truncated = std::trunc(*number);
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 ||
            truncated < -9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(truncated);
    }
    const auto* digits = text();
    if (digits == nullptr || digits->empty()) return std::nullopt;
    std::string_view rest = *digits;
    bool negative = false;
    if (rest.front() == '+' || rest.front() == '-') {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty()) return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

std::string SQLiteDB::Value::asText() const {
    if (const auto* value = text()) return *value;
    if (const auto* value = integer()) return std::to_string(*value);
    if (const auto* value = real()) return pyFloatRepr(*value);
    return {};
}

SQLiteDB::SQLiteDB(const std::string& path) {
    sqlite3* db = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (result != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "open failed";
        sqlite3_close(db);
        throw Failure(message);
    }
    // The file comes from outside: refuse schema tricks and extension loading.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    db_ = db;
}

SQLiteDB::~SQLiteDB() {
    sqlite3_close(db_);
}

void SQLiteDB::each(const std::string& sql, const Args& args,
                    const std::function<void(const Row&)>& body) {
    // The lock is not recursive: a body that runs another statement here would wait for ever.
    if (owner_.load() == std::this_thread::get_id()) throw Failure("nested statement");
    std::unique_lock<std::mutex> held(lock_);
    owner_.store(std::this_thread::get_id());
    StatementGuard guard{owner_};

    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &guard.statement, nullptr) != SQLITE_OK) {
        throw Failure(sqlite3_errmsg(db_));
    }
    sqlite3_stmt* statement = guard.statement;
    if (statement == nullptr) return;  // only blanks or comments: no rows
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int parameter = static_cast<int>(i + 1);
        if (const auto* text = std::get_if<std::string>(&args[i])) {
            sqlite3_bind_text(statement, parameter, text->c_str(), -1, transientMarker());
        } else {
            sqlite3_bind_int64(statement, parameter, std::get<std::int64_t>(args[i]));
        }
    }
    const int columns = std::max(0, sqlite3_column_count(statement));
    Row row;
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            row.clear();
            row.reserve(static_cast<std::size_t>(columns));
            for (int column = 0; column < columns; ++column) {
                row.push_back(columnValue(statement, column));
            }
            body(row);
        } else if (step == SQLITE_DONE) {
            return;
        } else {
            throw Failure(sqlite3_errmsg(db_));  // taken before the guard finalises
        }
    }
}

std::vector<SQLiteDB::Row> SQLiteDB::rows(const std::string& sql, const Args& args) {
    std::vector<Row> result;
    each(sql, args, [&](const Row& row) { result.push_back(row); });
    return result;
}

std::optional<SQLiteDB::Row> SQLiteDB::first(const std::string& sql, const Args& args) {
    std::optional<Row> result;
    each(sql + " limit 1", args, [&](const Row& row) {
        if (!result) result = row;
    });
    return result;
}

}  // namespace kovari
