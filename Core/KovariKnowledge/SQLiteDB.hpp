// SQLiteDB: the Core's only path to SQLite — one read-only connection, positional arguments, typed
// rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;

namespace kovari {

// Shared across threads through std::shared_ptr: every statement, from preparation to
// finalisation (body calls included), runs under `lock`, one at a time.
class SQLiteDB {
public:
    // The one error type of the connection; what() is SQLite's own English text.
    struct Failure : std::runtime_error {
        explicit Failure(const std::string& message) : std::runtime_error(message) {}
        std::string message() const { return what(); }
    };

    // One positional argument: text (bound up to its first NUL) or a 64-bit integer.
    using Arg = std::variant<std::string, std::int64_t>;

    // One column of a result row, chosen by the column's storage class in that row.
    struct Value {
        std::variant<std::monostate, std::int64_t, double, std::string> data;

        static Value null() { return {}; }
        bool isNull() const { return std::holds_alternative<std::monostate>(data); }
        const std::int64_t* integer() const { return std::get_if<std::int64_t>(&data); }
        const double* real() const { return std::get_if<double>(&data); }
        const std::string* text() const { return std::get_if<std::string>(&data); }

        // `Value.int`: an integer as is, a real truncated toward zero (none when it does not
        // fit), strict decimal text ("+7", "-3"; no blanks, no point), null gives none.
        std::optional<std::int64_t> asInt() const;
        // The Core's text form of a column: text unchanged, integer in decimal, real in
        // Python's repr (3.0, 2.5), null as "".
        std::string asText() const;

        bool operator==(const Value&) const = default;
    };
    using Row = std::vector<Value>;
    using Args = std::vector<Arg>;

    // Opens `path` read-only (a plain path, never a URI); throws Failure.
    explicit SQLiteDB(const std::string& path);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    static std::shared_ptr<SQLiteDB> open(const std::string& path) {
        return std::make_shared<SQLiteDB>(path);
    }

    // Runs the first statement of `sql` and calls `body` per row. A body that throws stops the
    // statement and its error passes out unchanged. A statement started from inside a body on
    // the same connection throws Failure("nested statement") instead of waiting on itself.
    void each(const std::string& sql, const Args& args,
              const std::function<void(const Row&)>& body);
    std::vector<Row> rows(const std::string& sql, const Args& args = {});
    // Appends " limit 1" to `sql`.
    std::optional<Row> first(const std::string& sql, const Args& args = {});

    // The raw handle, for diagnostics such as tracing in tests.
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::mutex lock_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace kovari
