// FullTextQuery: the FTS5 match expression and ranking argument for a list of query words, and the
// ranking function that scores it.
//
// The words of a question keep their repeats (a word asked twice weighs twice). Searching every
// repeat as its own OR term costs time in proportion to the repeats; instead each distinct word
// is searched once and the ranking function `word_bm25` adds the per-word BM25 scores for the
// words in their original order, repeats included. FTS5's bm25() over the repeated terms sums
// the same per-term values in the same order, so scores and order are bit for bit the same.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace kovari {

struct FullTextQuery {
    // Distinct words searched at most, and tokens of those words at most (a token is a run of
    // letters and digits: "spec.replicas" has two). Words past either limit are left out of the
    // full-text search, in question order: the first words that fit are kept. Each distinct word
    // costs one pass over the rows that hold it, so this bounds the work of one statement.
    static constexpr std::size_t maxTerms = 32;
    static constexpr std::size_t maxTokens = 64;
    // The SQL name of the ranking function; its second argument is `order`.
    static constexpr const char* rankFunction = "word_bm25";

    std::string expression;          // "\"a\" OR \"b\"": each kept distinct word once
    std::vector<std::string> terms;  // the kept distinct words, by phrase number
    std::string order;               // per kept word, repeats included, its phrase number: "0 1 0"
    std::size_t kept = 0;            // words kept, repeats included
    std::size_t dropped = 0;         // words left out by the limits, repeats included

    // Every word becomes an FTS5 string (double quotes removed), so no question text can change
    // the expression. No words gives an empty expression.
    static FullTextQuery of(const std::vector<std::string>& words);
    // The ranked statement over `table`; its arguments are `expression` (with a column filter
    // where the table needs one), `order`, the table's RowLengths (a pointer of
    // RowLengths::pointerType, or none) and the row limit.
    static std::string statement(const std::string& table);
    // The tokens of one word as FTS5 cuts them.
    static std::size_t tokens(const std::string& word);
};

// BM25 as FTS5's bm25() computes it with every column weight 1.0. The ranking function and the
// in-memory ranking both use these, so that their scores have the same bits.
struct Bm25 {
    static constexpr double k1 = 1.2;
    static constexpr double b = 0.75;

    // A word in `hits` of `rows` rows; never below 1e-6, as in bm25(): a word in more than half
    // the rows still counts.
    static double idf(std::int64_t rows, std::int64_t hits) {
        double idf =
            std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        return idf <= 0.0 ? 1e-6 : idf;
    }
    // The part of a word's value that depends on the row alone, its length in tokens.
    static double norm(double rowTokens, double avgdl) {
        return k1 * (1 - b + b * rowTokens / avgdl);
    }
    // The word's value in a row of that `norm` where it has `hits` hits.
    static double term(double idf, double hits, double norm) {
        return idf * ((hits * (k1 + 1.0)) / (hits + norm));
    }
};

// Where `word_hits(table, sink)` puts the hits of each phrase of the match expression in every
// row the statement visits (the statement's rows are in ascending row id order).
struct PhraseHits {
    static constexpr const char* pointerType = "kovari-phrase-hits";
    std::vector<std::vector<std::uint32_t>> rows;  // per phrase: the row ids holding it
    std::vector<std::vector<std::uint32_t>> hits;  // per phrase: its hits in those rows
    bool outOfRange = false;                       // a row id beyond 32 bits was seen
};

// Adds `word_bm25(table, order[, lengths])` and `word_hits(table, sink)` to a connection; without
// FTS5 it does nothing (statements that use it fail).
void registerWordRanking(sqlite3* db);

}  // namespace kovari
