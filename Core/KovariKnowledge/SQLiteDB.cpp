#include "KovariKnowledge/SQLiteDB.hpp"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "KovariKit/Text.hpp"
#include "System/Utf8.hpp"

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
            return {sys::lossyUtf8(std::string_view(text, std::strlen(text)))};
        }
    }
}

// Whether a statement of `db` is running on this thread (its body is being called).
std::vector<const SQLiteDB*>& runningHere() {
    thread_local std::vector<const SQLiteDB*> running;
    return running;
}

struct RunningMark {
    const SQLiteDB* db;
    explicit RunningMark(const SQLiteDB* db) : db(db) { runningHere().push_back(db); }
    ~RunningMark() { std::erase(runningHere(), db); }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

// SQLite counts its memory under one process-wide mutex by default, which statements of
// different threads then take turns on; nothing here reads the counts. Only possible before
// SQLite's first use in the process (later it is refused and changes nothing).
void configureProcess() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

int stopRequested(void* token) {
    return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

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

SQLiteDB::Value SQLiteDB::RowView::value(int column) const {
    return columnValue(statement_, column);
}

std::span<const std::uint8_t> SQLiteDB::RowView::bytes(int column) const {
    if (column < 0 || column >= columns_) return {};
    // In SQLite's order: the bytes, then the count of those bytes (a number or text is converted).
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    if (data == nullptr || size <= 0) return {};
    return {data, static_cast<std::size_t>(size)};
}

std::string SQLiteDB::Value::asText() const {
    if (const auto* value = text()) return *value;
    if (const auto* value = integer()) return std::to_string(*value);
    if (const auto* value = real()) return pyFloatRepr(*value);
    return {};
}

// One statement's connection, from the pool and back; finalises the statement on every path.
class SQLiteDB::Lease {
public:
    explicit Lease(SQLiteDB& owner) : owner_(owner), db_(owner.acquire()) {}
    ~Lease() {
        if (statement != nullptr) sqlite3_finalize(statement);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        owner_.release(db_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    sqlite3* db() const { return db_; }
    sqlite3_stmt* statement = nullptr;

private:
    SQLiteDB& owner_;
    sqlite3* db_;
};

SQLiteDB::SQLiteDB(const std::string& path, Setup setup) : path_(path), setup_(std::move(setup)) {
    idle_.push_back(connect());
    open_ = 1;
}

SQLiteDB::~SQLiteDB() {
    for (auto* db : idle_) sqlite3_close(db);
}

sqlite3* SQLiteDB::connect() const {
    configureProcess();
    // Opening a named pipe or a device would block or read for ever: only regular files open.
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw Failure(cannotOpen);
    sqlite3* db = nullptr;
    // A connection serves one statement at a time on one thread (a Lease, or the setup here),
    // so SQLite's own lock of the connection, taken around every step and every column read,
    // guards nothing.
    const int result =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : "open failed";
        sqlite3_close(db);
        throw Failure(message);
    }
    // The file comes from outside: refuse schema tricks and extension loading.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (setup_) setup_(db);
    return db;
}

sqlite3* SQLiteDB::acquire() {
    std::unique_lock<std::mutex> held(lock_);
    returned_.wait(held, [&] { return !idle_.empty() || open_ < maxConnections; });
    if (!idle_.empty()) {
        sqlite3* db = idle_.back();
        idle_.pop_back();
        return db;
    }
    ++open_;
    held.unlock();
    try {
        return connect();
    } catch (...) {
        held.lock();
        --open_;
        returned_.notify_one();
        throw;
    }
}

void SQLiteDB::release(sqlite3* db) {
    {
        std::lock_guard<std::mutex> held(lock_);
        if (idle_.size() < idleConnections) {
            idle_.push_back(db);
            db = nullptr;
        } else {
            --open_;
        }
    }
    returned_.notify_one();
    if (db != nullptr) sqlite3_close(db);
}

void SQLiteDB::observe(Observer observer) {
    std::lock_guard<std::mutex> held(lock_);
    observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

void SQLiteDB::releaseMemory() {
    std::lock_guard<std::mutex> held(lock_);
    for (sqlite3* db : idle_) sqlite3_db_release_memory(db);
}

std::size_t SQLiteDB::openConnections() const {
    std::lock_guard<std::mutex> held(lock_);
    return open_;
}

bool SQLiteDB::runsHere() const {
    const auto& running = runningHere();
    return std::find(running.begin(), running.end(), this) != running.end();
}

void SQLiteDB::each(const std::string& sql, const Args& args,
                    const std::function<void(const Row&)>& body, std::stop_token stop) {
    Row row;
    eachInPlace(
        sql, args,
        [&](const RowView& view) {
            row.clear();
            row.reserve(static_cast<std::size_t>(view.size()));
            for (int column = 0; column < view.size(); ++column) {
                row.push_back(view.value(column));
            }
            body(row);
        },
        stop);
}

void SQLiteDB::eachInPlace(const std::string& sql, const Args& args,
                           const std::function<void(const RowView&)>& body, std::stop_token stop) {
    // A statement inside a body would hold a second connection for as long as the first runs;
    // the rule stays that bodies run no statements.
    if (runsHere()) throw Failure("nested statement");
    RunningMark mark(this);
    std::shared_ptr<const Observer> observer;
    {
        std::lock_guard<std::mutex> held(lock_);
        observer = observer_;
    }
    if (observer) (*observer)(sql);
    if (stop.stop_requested()) throw Failure(interrupted);

    Lease lease(*this);
    sqlite3* db = lease.db();
    if (stop.stop_possible()) sqlite3_progress_handler(db, stepsPerStopCheck, stopRequested, &stop);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &lease.statement, nullptr) != SQLITE_OK) {
        throw Failure(sqlite3_errmsg(db));
    }
    sqlite3_stmt* statement = lease.statement;
    if (statement == nullptr) return;  // only blanks or comments: no rows
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int parameter = static_cast<int>(i + 1);
        if (const auto* text = std::get_if<std::string>(&args[i])) {
            sqlite3_bind_text(statement, parameter, text->c_str(), -1, transientMarker());
        } else if (const auto* number = std::get_if<std::int64_t>(&args[i])) {
            sqlite3_bind_int64(statement, parameter, *number);
        } else {
            const auto& pointer = std::get<Pointer>(args[i]);
            // SQLite never writes through it: the function that reads it takes it as const.
            sqlite3_bind_pointer(statement, parameter, const_cast<void*>(pointer.address),
                                 pointer.type, nullptr);
        }
    }
    const RowView view(statement, std::max(0, sqlite3_column_count(statement)));
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            body(view);
        } else if (step == SQLITE_DONE) {
            return;
        } else {
            throw Failure(sqlite3_errmsg(db));  // taken before the lease finalises
        }
    }
}

std::vector<SQLiteDB::Row> SQLiteDB::rows(const std::string& sql, const Args& args,
                                          std::stop_token stop) {
    std::vector<Row> result;
    each(
        sql, args, [&](const Row& row) { result.push_back(row); }, stop);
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
