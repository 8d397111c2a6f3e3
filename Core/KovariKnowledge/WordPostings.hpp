// WordPostings: the rows of one full-text table holding each searched word, with the word's hits
// in each, kept in memory after the word's first search so that ranking needs no FTS5 row walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/RowLengths.hpp"

namespace kovari {

class SQLiteDB;

// Shared by any number of threads. Words missing from memory are read in one statement (FTS5
// walks their rows once, as the ranked statement would); the BM25 sums, the ordering and the
// limit then run over arrays. The kept lists belong to one state of the table (its averages and
// structure records): any write to the table drops them all.
class WordPostings {
public:
    // Bytes of lists kept per table: 8 per row holding a word. A word in every one of 100,000
    // rows takes 800 KB, so this keeps at least 40 such words (an ordinary question's words
    // take about 300 KB each); the least recently used go first.
    static constexpr std::size_t defaultBudget = std::size_t{32} << 20;
    // Score arrays kept for reuse (8 bytes per row id each).
    static constexpr std::size_t spareScores = 4;

    // `filter` is the column filter the table's expressions need ("" or "{a b}: ").
    WordPostings(std::string table, std::string filter, int columns,
                 std::shared_ptr<const RowLengths> lengths, std::size_t budget = defaultBudget);

    // One ranked row: its id and the statement's key (minus the BM25 sum, lowest first).
    struct Ranked {
        std::int64_t id = 0;
        double key = 0;
        bool operator==(const Ranked&) const = default;
    };

    // At most `limit` rows for `query`, best first: exactly those of the ranked statement (same
    // keys' bits, ties by row id). None when it cannot promise that (no loaded lengths,
    // lengths of another state of the table, a row without a known length, a row id beyond 32
    // bits, a failing statement) or when `stop` was requested: the caller runs the statement.
    std::optional<std::vector<Ranked>> rank(SQLiteDB& db, const FullTextQuery& query,
                                            std::int64_t limit, std::stop_token stop);

    // For tests and measurements: the words and bytes kept now.
    std::size_t words() const;
    std::size_t bytes() const;

private:
    struct Postings {
        std::vector<std::uint32_t> rows;  // ascending
        std::vector<std::uint32_t> hits;
        std::size_t bytes() const { return (rows.size() + hits.size()) * sizeof(std::uint32_t); }
    };
    using Shared = std::shared_ptr<const Postings>;
    struct Entry {
        Shared postings;
        std::uint64_t used = 0;
    };
    struct TableState {
        std::string records;  // the averages and structure records, as hexadecimal text
        std::int64_t rows = 0;
        std::int64_t tokens = 0;
    };

    std::optional<TableState> state(SQLiteDB& db, std::stop_token stop) const;
    // The kept lists of `terms` (null where none) and each row's length term of BM25.
    std::vector<Shared> cached(const std::vector<std::string>& terms, const TableState& table,
                               std::shared_ptr<const std::vector<double>>& norms);
    std::shared_ptr<const std::vector<double>> rowNorms(const TableState& table) const;
    std::unique_ptr<std::vector<double>> scores(std::size_t size);
    void giveBack(std::unique_ptr<std::vector<double>> scores);
    bool read(SQLiteDB& db, const std::vector<std::string>& terms, std::vector<Shared>& postings,
              std::stop_token stop) const;
    void keep(const std::vector<std::string>& terms, const std::vector<Shared>& postings,
              const std::string& records);
    std::optional<std::vector<Ranked>> ranked(const FullTextQuery& query,
                                              const std::vector<Shared>& postings,
                                              const TableState& table,
                                              const std::vector<double>& norms,
                                              std::vector<double>& score, std::int64_t limit) const;

    const std::string table_;
    const std::string filter_;
    const int columns_;
    const std::shared_ptr<const RowLengths> lengths_;
    const std::size_t budget_;
    mutable std::mutex lock_;  // guards everything below
    std::string records_;      // the table state the kept lists belong to
    // Per row id of that state, Bm25::norm of its length (below 0: no known length).
    std::shared_ptr<const std::vector<double>> norms_;
    std::unordered_map<std::string, Entry> kept_;
    std::size_t bytes_ = 0;
    std::uint64_t clock_ = 0;
    // Score arrays of finished rankings, reused: a fresh one would be faulted in page by page.
    std::vector<std::unique_ptr<std::vector<double>>> spare_;
};

}  // namespace kovari
