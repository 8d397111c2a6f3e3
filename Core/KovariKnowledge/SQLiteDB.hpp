// SQLiteDB: the Core's only path to SQLite — read-only connections to one file, positional
// arguments, typed rows, statements that a stop token interrupts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kovari {

// Shared across threads through std::shared_ptr. Each statement runs alone on a connection it
// leases from a small pool for its whole life (preparation to finalisation, body calls
// included), so statements of different threads run at the same time and none waits for
// another's. `lock_` guards the pool only.
class SQLiteDB {
public:
    // The one error type of the connection; what() is SQLite's own English text.
    struct Failure : std::runtime_error {
        explicit Failure(const std::string& message) : std::runtime_error(message) {}
        std::string message() const { return what(); }
    };

    // A pointer handed to a function of the statement through SQLite's pointer passing; the
    // function reads it only under the same `type` (a static string), else it reads as NULL.
    struct Pointer {
        const void* address = nullptr;
        const char* type = "";
    };
    // One positional argument: text (bound up to its first NUL), a 64-bit integer or a pointer.
    using Arg = std::variant<std::string, std::int64_t, Pointer>;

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
    // The current row of a running statement, read where SQLite keeps it: valid only during the
    // body's call, and nothing is copied that the body does not ask for.
    class RowView {
    public:
        RowView(sqlite3_stmt* statement, int columns) : statement_(statement), columns_(columns) {}
        int size() const { return columns_; }
        // The column as `each` gives it in a Row.
        Value value(int column) const;
        // The column's bytes as SQLite gives them for a BLOB (text and numbers as their text,
        // NULL as none at all), left where they are; empty for a column out of range.
        std::span<const std::uint8_t> bytes(int column) const;

    private:
        sqlite3_stmt* statement_;
        int columns_;
    };
    using Args = std::vector<Arg>;
    // Prepares every connection right after it is opened (functions the statements call).
    using Setup = std::function<void(sqlite3*)>;
    // Sees the text of every statement before it runs, on the thread that runs it.
    using Observer = std::function<void(const std::string& sql)>;

    // SQLite's text for a file it cannot open; also given for a path that is not a regular
    // file (a named pipe would block the opening for ever).
    static constexpr const char* cannotOpen = "unable to open database file";
    // The text of a statement stopped by its stop token.
    static constexpr const char* interrupted = "interrupted";
    // Connections kept open between statements, and open at most at once: a statement that
    // finds every connection busy waits for one (only with this many statements running).
    static constexpr std::size_t idleConnections = 4;
    static constexpr std::size_t maxConnections = 16;
    // Virtual-machine steps between two looks at the stop token.
    static constexpr int stepsPerStopCheck = 1000;

    // Opens `path` read-only (a plain path, never a URI); throws Failure.
    explicit SQLiteDB(const std::string& path, Setup setup = {});
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    static std::shared_ptr<SQLiteDB> open(const std::string& path, Setup setup = {}) {
        return std::make_shared<SQLiteDB>(path, std::move(setup));
    }

    // Runs the first statement of `sql` and calls `body` per row. A body that throws stops the
    // statement and its error passes out unchanged. A statement started from inside a body on
    // the same object throws Failure("nested statement"). Once `stop` is requested the
    // statement ends within a few thousand steps with Failure(interrupted).
    void each(const std::string& sql, const Args& args, const std::function<void(const Row&)>& body,
              std::stop_token stop = {});
    // `each` with the row read in place: for a body that reads few columns of many rows, or
    // their bytes as they are.
    void eachInPlace(const std::string& sql, const Args& args,
                     const std::function<void(const RowView&)>& body, std::stop_token stop = {});
    std::vector<Row> rows(const std::string& sql, const Args& args = {}, std::stop_token stop = {});
    // Appends " limit 1" to `sql`.
    std::optional<Row> first(const std::string& sql, const Args& args = {});

    // Lets the idle connections give back the pages they keep cached (a scan of a whole table
    // leaves each of them its cache's worth).
    void releaseMemory();
    // For tests and diagnostics: every statement's text from now on (none: stop observing),
    // and how many connections are open.
    void observe(Observer observer);
    std::size_t openConnections() const;
    // Whether this thread is inside the body of one of this database's statements (where no
    // statement of it may run).
    bool runsHere() const;

private:
    class Lease;
    sqlite3* connect() const;
    sqlite3* acquire();
    void release(sqlite3* db);

    std::string path_;
    Setup setup_;
    mutable std::mutex lock_;
    std::condition_variable returned_;
    std::vector<sqlite3*> idle_;  // most recently returned last
    std::size_t open_ = 0;
    std::shared_ptr<const Observer> observer_;
};

}  // namespace kovari
