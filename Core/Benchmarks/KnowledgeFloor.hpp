// The floor the knowledge benchmarks compare against: FTS5's own cheapest ranked query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"

namespace kovari::bench {

// The ten best rows of FTS5's own bm25() for the words in `table` of `kb`.
inline std::vector<std::int64_t> plainTopTen(const KnowledgeBase& kb, const std::string& table,
                                             const std::vector<std::string>& words) {
    const auto query = FullTextQuery::of(words);
    std::vector<std::int64_t> ids;
    kb.db().each("select rowid from " + table + " where " + table + " match ? order by bm25(" +
                     table + ") limit 10",
                 {query.expression},
                 [&](const SQLiteDB::Row& row) { ids.push_back(row[0].asInt().value_or(0)); });
    return ids;
}

}  // namespace kovari::bench
