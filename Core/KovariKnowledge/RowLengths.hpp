// RowLengths: every row's token count of one full-text table, read once from the table's size
// records, so that ranking a statement's rows does not look each one up in FTS5's b-tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kovari {

class SQLiteDB;

// Immutable after loading; shared by any number of statements and threads.
class RowLengths {
public:
    // The type name under which a statement receives a RowLengths pointer (SQLite's pointer
    // passing: a pointer of another type, or none, reads as absent).
    static constexpr const char* pointerType = "kovari-row-lengths";
    // Row ids up to this many times the row count (plus a margin) are kept in one array; a table
    // with sparser ids loads nothing and is ranked with FTS5's own lookups.
    static constexpr std::int64_t maxSpread = 4;
    static constexpr std::int64_t spreadMargin = 4096;
    static constexpr std::uint32_t unknown = 0xFFFFFFFFu;

    // The lengths of `table` (all `columns` summed per row) from its `%_docsize` table; none when
    // the table has no such records (created with columnsize=0), ids are too sparse, or anything
    // fails to read, or once `stop` is requested. Never throws.
    static std::shared_ptr<const RowLengths> load(SQLiteDB& db, const std::string& table,
                                                  int columns, std::stop_token stop = {});

    // Whether these lengths are those of a table of `rows` rows holding `tokens` tokens: what
    // FTS5 itself records for the table at the time of the statement. A table changed since
    // loading no longer matches and is ranked with FTS5's own lookups.
    bool matches(std::int64_t rows, std::int64_t tokens) const {
        return rows == rows_ && tokens == tokens_;
    }
    // The row's token count; none for an id that had no readable record.
    std::optional<int> of(std::int64_t rowid) const {
        if (rowid < 0 || static_cast<std::uint64_t>(rowid) >= tokensById_.size())
            return std::nullopt;
        const std::uint32_t value = tokensById_[static_cast<std::size_t>(rowid)];
        if (value == unknown) return std::nullopt;
        return static_cast<int>(value);
    }
    // One past the highest row id these lengths can know.
    std::size_t idSpan() const { return tokensById_.size(); }
    std::int64_t rows() const { return rows_; }
    std::int64_t tokens() const { return tokens_; }

    using Bytes = std::span<const std::uint8_t>;
    // The sum of the first `columns` varints of a size record (bytes after them are ignored);
    // none when the record is shorter or a size is out of range.
    static std::optional<std::uint32_t> recordTokens(Bytes record, int columns);
    // The same of the record given as hexadecimal text: its bytes up to the first pair that is
    // not hexadecimal.
    static std::optional<std::uint32_t> recordTokens(const std::string& hex, int columns);
    // The table's row count and token total (all `columns`) from FTS5's averages record given
    // as hexadecimal text: the numbers FTS5 itself ranks with. None when the record is short.
    static std::optional<std::pair<std::int64_t, std::int64_t>> tableTotals(const std::string& hex,
                                                                            int columns);

private:
    std::vector<std::uint32_t> tokensById_;
    std::int64_t rows_ = 0;
    std::int64_t tokens_ = 0;
};

}  // namespace kovari
