#include "KovariKnowledge/FullTextQuery.hpp"

#include "KovariKnowledge/RowLengths.hpp"

#include <sqlite3.h>  // declares SQLite's FTS5 extension interface too

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <unordered_map>

namespace kovari {

namespace {

bool tokenByte(unsigned char c) {
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What one statement computes once: the phrase number of every word in order, and per phrase
// the inverse document frequency, exactly as FTS5's bm25() computes them.
struct RankData {
    std::vector<int> order;
    std::vector<double> idf;
    std::vector<double> freq;  // per row
    std::vector<double> term;  // per row
    double avgdl = 0;
    // The table's row lengths when they match the table as FTS5 sees it now; else each row's
    // length comes from FTS5's own lookup.
    const RowLengths* lengths = nullptr;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// "0 1 0" → {0, 1, 0}; false when a number is missing or not a phrase of the query.
bool parseOrder(const char* text, int length, int phrases, std::vector<int>& order) {
    const char* at = text;
    const char* end = text + length;
    while (at < end) {
        if (*at == ' ') {
            ++at;
            continue;
        }
        int phrase = -1;
        const auto [next, error] = std::from_chars(at, end, phrase);
        if (error != std::errc() || phrase < 0 || phrase >= phrases) return false;
        order.push_back(phrase);
        at = next;
    }
    return true;
}

int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* orderText,
            const RowLengths* lengths, RankData& data) {
    const int phrases = api->xPhraseCount(fts);
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(orderText));
    if (text == nullptr || !parseOrder(text, sqlite3_value_bytes(orderText), phrases, data.order)) {
        return SQLITE_MISMATCH;
    }
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) return rc;
    data.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    if (lengths != nullptr && lengths->matches(rows, tokens)) data.lengths = lengths;
    data.idf.resize(static_cast<std::size_t>(phrases));
    data.freq.resize(data.idf.size());
    data.term.resize(data.idf.size());
    for (int phrase = 0; phrase < phrases; ++phrase) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, phrase, &hits, countRow);
        if (rc != SQLITE_OK) return rc;
        data.idf[static_cast<std::size_t>(phrase)] = Bm25::idf(rows, hits);
    }
    return SQLITE_OK;
}

// The phrase's hits in this row, walked phrase by phrase: the same counts as bm25() gets from
// the instance list, without merging every phrase's hits into position order.
int phraseHits(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, std::uint32_t& count) {
    Fts5PhraseIter hit;
    int column = -1, offset = -1;
    int rc = api->xPhraseFirst(fts, phrase, &hit, &column, &offset);
    count = 0;
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &hit, &column, &offset)) ++count;
    return rc;
}

// word_hits(table, sink): appends this row's hits of every phrase it holds to the sink's lists;
// the result is NULL. Without a sink of the right type it fails.
void wordHits(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
              int argumentCount, sqlite3_value** arguments) {
    auto* sink =
        argumentCount == 1
            ? static_cast<PhraseHits*>(sqlite3_value_pointer(arguments[0], PhraseHits::pointerType))
            : nullptr;
    if (sink == nullptr) {
        sqlite3_result_error(context, "word_hits takes the table and a sink", -1);
        return;
    }
    const int phrases = api->xPhraseCount(fts);
    const sqlite3_int64 rowid = api->xRowid(fts);
    if (rowid < 0 || rowid > static_cast<sqlite3_int64>(UINT32_MAX)) {
        sink->outOfRange = true;
        return;
    }
    try {
        sink->rows.resize(static_cast<std::size_t>(phrases));
        sink->hits.resize(static_cast<std::size_t>(phrases));
        for (int p = 0; p < phrases; ++p) {
            std::uint32_t count = 0;
            const int rc = phraseHits(api, fts, p, count);
            if (rc != SQLITE_OK) {
                sqlite3_result_error_code(context, rc);
                return;
            }
            if (count == 0) continue;
            sink->rows[static_cast<std::size_t>(p)].push_back(static_cast<std::uint32_t>(rowid));
            sink->hits[static_cast<std::size_t>(p)].push_back(count);
        }
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

// The row's length in tokens, all columns: from the loaded lengths when they have it.
int rowLength(const Fts5ExtensionApi* api, Fts5Context* fts, const RankData& data, int& length) {
    if (data.lengths != nullptr) {
        if (const auto known = data.lengths->of(api->xRowid(fts))) {
            length = *known;
            return SQLITE_OK;
        }
    }
    return api->xColumnSize(fts, -1, &length);
}

// word_bm25(table, order[, lengths]): minus the sum, over the words in `order`, of the BM25 value
// of the word's phrase in this row — the arithmetic of bm25() with every weight 1.0.
void wordBm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context,
              int argumentCount, sqlite3_value** arguments) {
    if (argumentCount != 1 && argumentCount != 2) {
        sqlite3_result_error(context, "word_bm25 takes the table, the word order and lengths", -1);
        return;
    }
    auto* data = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
    if (data == nullptr) {
        auto* fresh = new (std::nothrow) RankData;
        if (fresh == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
        const auto* lengths = argumentCount == 2
                                  ? static_cast<const RowLengths*>(sqlite3_value_pointer(
                                        arguments[1], RowLengths::pointerType))
                                  : nullptr;
        int rc = prepare(api, fts, arguments[0], lengths, *fresh);
        if (rc == SQLITE_OK) {
            // On failure xSetAuxdata has already destroyed `fresh`.
            rc = api->xSetAuxdata(fts, fresh, [](void* p) { delete static_cast<RankData*>(p); });
        } else {
            delete fresh;
        }
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        data = fresh;
    }
    int rc = SQLITE_OK;
    for (std::size_t p = 0; rc == SQLITE_OK && p < data->freq.size(); ++p) {
        std::uint32_t count = 0;
        rc = phraseHits(api, fts, static_cast<int>(p), count);
        data->freq[p] = static_cast<double>(count);
    }
    int rowTokens = 0;
    if (rc == SQLITE_OK) rc = rowLength(api, fts, *data, rowTokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double norm = Bm25::norm(static_cast<double>(rowTokens), data->avgdl);
    for (std::size_t p = 0; p < data->term.size(); ++p) {
        data->term[p] = Bm25::term(data->idf[p], data->freq[p], norm);
    }
    double score = 0.0;
    for (const int phrase : data->order) score += data->term[static_cast<std::size_t>(phrase)];
    sqlite3_result_double(context, -1.0 * score);
}

fts5_api* fts5(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "select fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

std::string FullTextQuery::statement(const std::string& table) {
    return "select rowid from " + table + " where " + table + " match ? order by " + rankFunction +
           "(" + table + ", ?, ?) limit ?";
}

std::size_t FullTextQuery::tokens(const std::string& word) {
    std::size_t count = 0;
    bool inToken = false;
    for (const unsigned char c : word) {
        const bool token = tokenByte(c);
        if (token && !inToken) ++count;
        inToken = token;
    }
    return count;
}

FullTextQuery FullTextQuery::of(const std::vector<std::string>& words) {
    FullTextQuery query;
    std::unordered_map<std::string, int> phrases;  // term → its phrase number, or -1: left out
    std::size_t terms = 0;
    std::size_t tokensKept = 0;
    for (const auto& word : words) {
        std::string term = word;
        std::erase(term, '"');
        auto [at, fresh] = phrases.emplace(term, -1);
        if (fresh) {
            const std::size_t cost = tokens(term);
            // A term without tokens would be no phrase at all and shift the phrase numbers.
            if (cost > 0 && terms < maxTerms && tokensKept + cost <= maxTokens) {
                at->second = static_cast<int>(terms++);
                tokensKept += cost;
                if (!query.expression.empty()) query.expression += " OR ";
                query.expression += "\"" + term + "\"";
                query.terms.push_back(term);
            }
        }
        if (at->second < 0) {
            ++query.dropped;
            continue;
        }
        if (!query.order.empty()) query.order += ' ';
        query.order += std::to_string(at->second);
        ++query.kept;
    }
    return query;
}

void registerWordRanking(sqlite3* db) {
    fts5_api* api = fts5(db);
    if (api == nullptr || api->iVersion < 2) return;
    api->xCreateFunction(api, FullTextQuery::rankFunction, nullptr, wordBm25, nullptr);
    api->xCreateFunction(api, "word_hits", nullptr, wordHits, nullptr);
}

}  // namespace kovari
