/*
 * Answers a full-text query from in-memory lists of row ids and hit counts, giving nothing
 * whenever the caller should run the ranked statement instead. rank() reads the table's state,
 * takes the lists already kept for that state, reads the absent ones in one statement and keeps
 * them only if a second look finds the same state. The sums then run over arrays outside the lock,
 * on lists and norms held through shared pointers, so another thread may evict or clear the cache
 * meanwhile. lock_ is held only for short steps on the shared members, never while a statement
 * runs.
 */
#include "KovariKnowledge/WordPostings.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "KovariKnowledge/SQLiteDB.hpp"

namespace kovari {

namespace {

// FTS5's records of a table's row count and token totals, and of its segments (rewritten by
// every write to the table).
constexpr std::int64_t averagesRecord = 1;
constexpr std::int64_t structureRecord = 10;

// "0 1 0" → {0, 1, 0}; FullTextQuery wrote it, so every number is a phrase.
std::vector<std::size_t> phraseOrder(const std::string& order) {
    std::vector<std::size_t> phrases;
    const char* at = order.data();
    const char* end = at + order.size();
    while (at < end) {
        std::size_t phrase = 0;
        // from_chars skips no white space, so at a separator it fails and the loop steps one
        // character on. For "0 1 0" it reads 0, fails on the space, reads 1, and so on; repeats
        // and order are kept because the sums depend on both.
        const auto [next, error] = std::from_chars(at, end, phrase);
        if (error != std::errc()) {
            ++at;
            continue;
        }
        phrases.push_back(phrase);
        at = next;
    }
    return phrases;
}

using Ranked = WordPostings::Ranked;

// The `limit` best rows (all when below 0) of those with a score, as the statement orders them:
// by its key (minus the score), then by row id. A bounded heap keeps the memory to `limit`.
std::vector<Ranked> best(const std::vector<double>& score, std::int64_t limit) {
    using Entry = std::pair<double, std::uint32_t>;  // the statement's key, then the row id
    // With limit 2 and scores {0, 1.5, 3.0, 1.5}, rows 1 and 2 fill the heap with (-1.5, 1) on
    // top. Row 3 gives (-1.5, 3), which is not less than the top, so the lower id wins the tie and
    // the result is row 2, then row 1.
    std::vector<Entry> kept;                         // a max-heap: the worst kept row on top
    const std::size_t room = limit < 0 ? score.size() : static_cast<std::size_t>(limit);
    for (std::size_t row = 0; row < score.size(); ++row) {
        // Zero means that no word added anything to the row. Written as a negation, the test drops
        // a NaN too, which would break the ordering the heap relies on.
        if (!(score[row] > 0.0)) continue;
        const Entry entry{-1.0 * score[row], static_cast<std::uint32_t>(row)};
        if (kept.size() < room) {
            kept.push_back(entry);
            std::push_heap(kept.begin(), kept.end());
        } else if (room > 0 && entry < kept.front()) {
            std::pop_heap(kept.begin(), kept.end());
            kept.back() = entry;
            std::push_heap(kept.begin(), kept.end());
        }
    }
    // sort_heap leaves ascending order, and the lowest key is the highest score, so the best row
    // comes first.
    std::sort_heap(kept.begin(), kept.end());
    std::vector<Ranked> rows;
    rows.reserve(kept.size());
    for (const auto& [key, row] : kept) rows.push_back({row, key});
    return rows;
}

}  // namespace

WordPostings::WordPostings(std::string table, std::string filter, int columns,
                           std::shared_ptr<const RowLengths> lengths, std::size_t budget)
    : table_(std::move(table)),
      filter_(std::move(filter)),
      columns_(columns),
      lengths_(std::move(lengths)),
      budget_(budget) {}

std::size_t WordPostings::words() const {
    std::lock_guard<std::mutex> held(lock_);
    return kept_.size();
}

std::size_t WordPostings::bytes() const {
    std::lock_guard<std::mutex> held(lock_);
    return bytes_;
}

std::optional<WordPostings::TableState> WordPostings::state(SQLiteDB& db,
                                                            std::stop_token stop) const {
    // Both stay empty if their record is not found, and an empty structure record means no state.
    // The blocks are binary, so they are fetched as hexadecimal text that can be compared as
    // strings.
    std::string averages, structure;
    db.each(
        "select id, hex(block) from \"" + table_ + "_data\" where id in (?, ?)",
        {averagesRecord, structureRecord},
        [&](const SQLiteDB::Row& row) {
            const auto id = row.size() == 2 ? row[0].asInt() : std::nullopt;
            if (id == averagesRecord) averages = row[1].asText();
            if (id == structureRecord) structure = row[1].asText();
        },
        stop);
    const auto totals = RowLengths::tableTotals(averages, columns_);
    if (!totals || structure.empty()) return std::nullopt;
    // A colon is no hexadecimal digit, so two different pairs of records cannot join into the same
    // text.
    return TableState{averages + ':' + structure, totals->first, totals->second};
}

// Divides by table.rows, so the row count must not be 0; rank() checks that before it gets here.
// Runs under lock_, once for each change of state rather than for each query.
std::shared_ptr<const std::vector<double>> WordPostings::rowNorms(const TableState& table) const {
    const double avgdl = static_cast<double>(table.tokens) / static_cast<double>(table.rows);
    // Row ids index the array directly. An id without a known length keeps -1.0, which makes
    // ranked() give up if a word's list holds that row.
    auto norms = std::make_shared<std::vector<double>>(lengths_->idSpan(), -1.0);
    for (std::size_t row = 0; row < norms->size(); ++row) {
        if (const auto length = lengths_->of(static_cast<std::int64_t>(row))) {
            (*norms)[row] = Bm25::norm(static_cast<double>(*length), avgdl);
        }
    }
    return norms;
}

std::unique_ptr<std::vector<double>> WordPostings::scores(std::size_t size) {
    std::unique_ptr<std::vector<double>> array;
    {
        std::lock_guard<std::mutex> held(lock_);
        if (!spare_.empty()) {
            array = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!array) array = std::make_unique<std::vector<double>>();
    // Done outside the lock, since the array now belongs to this caller alone. It clears the sums
    // of the previous ranking and fits the size to the current id span, reusing the memory where
    // it is large enough.
    array->assign(size, 0.0);
    return array;
}

void WordPostings::giveBack(std::unique_ptr<std::vector<double>> array) {
    std::lock_guard<std::mutex> held(lock_);
    if (spare_.size() < spareScores) spare_.push_back(std::move(array));
}

std::vector<WordPostings::Shared> WordPostings::cached(
    const std::vector<std::string>& terms, const TableState& table,
    std::shared_ptr<const std::vector<double>>& norms) {
    std::lock_guard<std::mutex> held(lock_);
    // norms_ is null until the first call, which therefore takes this path whatever the records
    // are.
    if (table.records != records_ || !norms_) {  // the table was written: every list may be wrong
        kept_.clear();
        bytes_ = 0;
        records_ = table.records;
        norms_ = rowNorms(table);
    }
    // The caller shares ownership, so its array outlives a later replacement of norms_ by a thread
    // that sees a newer state.
    norms = norms_;
    std::vector<Shared> postings(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (auto found = kept_.find(terms[i]); found != kept_.end()) {
            found->second.used = ++clock_;
            postings[i] = found->second.postings;
        }
    }
    return postings;
}

bool WordPostings::read(SQLiteDB& db, const std::vector<std::string>& terms,
                        std::vector<Shared>& postings, std::stop_token stop) const {
    // Positions in terms, in the order the phrases are written, so phrase n of the expression
    // belongs to missing[n]. With terms a, b, c and only b kept, missing is {0, 2}, the expression
    // is "a" OR "c", and phrase 1 fills postings[2].
    std::vector<std::size_t> missing;
    std::string expression;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (postings[i]) continue;
        missing.push_back(i);
        if (!expression.empty()) expression += " OR ";
        expression += "\"" + terms[i] + "\"";
    }
    if (missing.empty()) return true;
    // Without the parentheses the column filter would bind to the first phrase only, and the other
    // words would match in any column.
    if (!filter_.empty()) expression = filter_ + "(" + expression + ")";
    PhraseHits sink;
    db.each(
        "select word_hits(" + table_ + ", ?) from " + table_ + " where " + table_ + " match ?",
        {SQLiteDB::Pointer{&sink, PhraseHits::pointerType}, expression},
        [](const SQLiteDB::Row&) {}, stop);
    if (sink.outOfRange) return false;
    for (std::size_t phrase = 0; phrase < missing.size(); ++phrase) {
        // A word without hits gets an empty list, not a null one, so it counts as found and is not
        // read again while it is kept.
        auto list = std::make_shared<Postings>();
        if (phrase < sink.rows.size()) {
            list->rows = std::move(sink.rows[phrase]);
            list->hits = std::move(sink.hits[phrase]);
        }
        postings[missing[phrase]] = std::move(list);
    }
    return true;
}

void WordPostings::keep(const std::vector<std::string>& terms, const std::vector<Shared>& postings,
                        const std::string& records) {
    std::lock_guard<std::mutex> held(lock_);
    if (records != records_) return;  // read from a state of the table that is gone
    for (std::size_t i = 0; i < terms.size(); ++i) {
        // Each list must be non-null here, which holds once read() has returned true.
        const std::size_t size = postings[i]->bytes();
        // A list larger than the whole budget would push out all others and still not fit. A term
        // already present, perhaps added by another thread since cached(), is skipped so that its
        // bytes are not counted twice.
        if (size > budget_ || kept_.count(terms[i]) != 0) continue;
        // With the default budget of 33,554,432 bytes, 41 lists of 800,000 bytes take 32,800,000;
        // a 42nd would make 33,600,000, so the least recently used one goes first. Rankings still
        // using an evicted list hold their own reference.
        while (bytes_ + size > budget_ && !kept_.empty()) {
            auto oldest = std::min_element(
                kept_.begin(), kept_.end(),
                [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
            bytes_ -= oldest->second.postings->bytes();
            kept_.erase(oldest);
        }
        kept_.emplace(terms[i], Entry{postings[i], ++clock_});
        bytes_ += size;
    }
}

std::optional<std::vector<WordPostings::Ranked>> WordPostings::ranked(
    const FullTextQuery& query, const std::vector<Shared>& postings, const TableState& table,
    const std::vector<double>& norms, std::vector<double>& score, std::int64_t limit) const {
    std::vector<double> idf(postings.size());
    for (std::size_t p = 0; p < postings.size(); ++p) {
        // The length of a word's list is the number of rows holding it, which is the count the idf
        // needs.
        idf[p] = Bm25::idf(table.rows, static_cast<std::int64_t>(postings[p]->rows.size()));
    }
    // Each row's sum gets the words' values in the order of the words, as word_bm25 adds them
    // (a word missing from a row adds +0.0 there, which changes no sum).
    for (const std::size_t p : phraseOrder(query.order)) {
        if (p >= postings.size()) return std::nullopt;
        const auto& list = *postings[p];
        for (std::size_t i = 0; i < list.rows.size(); ++i) {
            const std::uint32_t row = list.rows[i];
            // The bound on norms also guards score, which rank() makes the same size.
            if (row >= norms.size() || norms[row] < 0.0) return std::nullopt;  // length unknown
            score[row] += Bm25::term(idf[p], static_cast<double>(list.hits[i]), norms[row]);
        }
    }
    return best(score, limit);
}

std::optional<std::vector<WordPostings::Ranked>> WordPostings::rank(SQLiteDB& db,
                                                                    const FullTextQuery& query,
                                                                    std::int64_t limit,
                                                                    std::stop_token stop) {
    if (!lengths_ || query.terms.empty()) return std::nullopt;
    try {
        const auto table = state(db, stop);
        // The lengths must describe this very state, or the norms would give other keys than the
        // statement's. A table without rows is left to the statement, which also keeps the average
        // length from dividing by 0.
        if (!table || table->rows <= 0 || !lengths_->matches(table->rows, table->tokens)) {
            return std::nullopt;
        }
        std::shared_ptr<const std::vector<double>> norms;
        auto postings = cached(query.terms, *table, norms);
        const bool complete = std::all_of(postings.begin(), postings.end(),
                                          [](const Shared& list) { return list != nullptr; });
        // When every list was kept, no second look at the state is needed: cached() returns lists
        // of table->records only.
        if (!complete) {
            if (!read(db, query.terms, postings, stop)) return std::nullopt;
            // Kept only when the table did not change while its rows were walked.
            const auto after = state(db, stop);
            if (!after || after->records != table->records) return std::nullopt;
            keep(query.terms, postings, table->records);
        }
        if (stop.stop_requested()) return std::nullopt;
        auto score = scores(norms->size());
        auto rows = ranked(query, postings, *table, *norms, *score, limit);
        // The array goes back even when ranked() gave up halfway, as scores() zeroes it before its
        // next use.
        giveBack(std::move(score));
        return rows;
    } catch (const SQLiteDB::Failure&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace kovari
