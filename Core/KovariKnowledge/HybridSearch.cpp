// Hybrid retrieval of KnowledgeBase: query words, filter masks, candidate lists and their fusion.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "KovariKit/Parallel.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"

namespace kovari {

namespace {

// An entry at rank r (from 0) of a list adds weight / (60 + r) to its id. The large constant
// flattens the ranks: rank 9 in both the dense and the text list gives 1.6 / 69 = 0.0232, more
// than rank 0 in the dense list alone, 1 / 60 = 0.0167.
constexpr double fusionConstant = 60;
constexpr double denseWeight = 1.0;
constexpr double textWeight = 0.6;
constexpr double identWeight = 0.8;
// The full-text rankings are made before the mask is applied, so they fetch this many times n
// rows: 1000 for n = 50. If the mask drops more than 19 in 20 of them, the list ends up shorter
// than n.
constexpr std::int64_t overFetch = 20;

// Matches ASCII words with inner joiners, options such as "--dry-run", and runs of two or more
// Hangul syllables. "spec.replicas" stays one word, while the full stop in "logs." is left out
// because a joiner must be followed by a letter or digit.
const Rx& wordPattern() {
    static const Rx pattern(
        R"([A-Za-z][A-Za-z0-9]*(?:[_.\-/:][A-Za-z0-9]+)*|--[a-z0-9-]+|[가-힣]{2,})");
    return pattern;
}

const Rx& identChars() {
    static const Rx pattern(R"([_.\-/:])");
    return pattern;
}

// Only a whole word is dropped: "aws" goes, "aws_instance" stays.
bool isStopWord(const std::string& word) {
    static const std::unordered_set<std::string> stop = {"the", "and", "for",        "with",
                                                         "aws", "cli", "kubernetes", "terraform"};
    // Words are ASCII or Hangul, so ASCII lower-casing is the whole of it.
    std::string lower = word;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // the bytes of Hangul are where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return stop.count(lower) != 0;
}

// Korean terms and the English search words they add, in table order.
struct KoEn {
    // Searched as a substring of the question, so a stem such as "만들" also finds its inflected
    // forms.
    const char* korean;
    std::vector<const char*> english;
};

// Entries may overlap, and each one found adds its words: "재시작" also contains "시작", so it adds
// "start", "restart" and "reboot".
const std::vector<KoEn>& koEn() {
    static const std::vector<KoEn> table = {
        {"스냅샷", {"snapshot"}},
        {"만들", {"create"}},
        {"생성", {"create"}},
        {"목록", {"list"}},
        {"조회", {"describe", "get"}},
        {"기다리", {"wait"}},
        {"대기", {"wait"}},
        {"삭제", {"delete"}},
        {"지우", {"delete"}},
        {"멈추", {"stop"}},
        {"중지", {"stop"}},
        {"시작", {"start"}},
        {"재시작", {"restart", "reboot"}},
        {"재배포", {"deployment", "force-new-deployment"}},
        {"무효화", {"invalidation"}},
        {"로그", {"logs", "log"}},
        {"비용", {"cost"}},
        {"포트", {"port", "ports"}},
        {"방화벽", {"firewall", "ports"}},
        {"여는", {"open"}},
        {"열어", {"open"}},
        {"열고", {"open"}},
        {"추가", {"add", "open", "put"}},
        {"암호화", {"encrypt"}},
        {"복호화", {"decrypt", "decryption"}},
        {"비밀", {"secret"}},
        {"파라미터", {"parameter"}},
        {"인스턴스", {"instance"}},
        {"정책", {"policy"}},
        {"역할", {"role"}},
        {"레코드", {"record"}},
        {"이미지", {"image"}},
        {"로그인", {"login", "password"}},
        {"권한", {"permission", "dry-run"}},
        {"확인만", {"dry-run"}},
        {"업로드", {"upload", "sync", "cp"}},
        {"올리", {"sync", "cp", "upload"}},
        {"동기화", {"sync"}},
        {"버킷", {"bucket"}},
        {"용량", {"size", "summarize"}},
        {"개수", {"count"}},
        {"캐시", {"cache", "invalidation"}},
        {"인증서", {"certificate"}},
        {"도메인", {"domain"}},
        {"태그", {"tag", "tags"}},
        {"잠금", {"lock", "lockfile"}},
        {"백엔드", {"backend"}},
        {"가져오", {"import"}},
        {"이름만", {"rename", "moved"}},
        {"자동 확장", {"autoscaling"}},
        {"확장", {"scale", "autoscaling"}},
        {"네임스페이스", {"namespace"}},
        {"레플리카", {"replicas"}},
        {"주기", {"lifecycle"}},
        {"만료", {"expire"}},
        {"스캔", {"scan"}},
        {"보존", {"retention"}},
    };
    return table;
}

// An absent list and an empty one both give "[]", in line with present(), which treats both as no
// restriction.
std::string quotedList(const std::optional<std::vector<std::string>>& items) {
    std::string out = "[";
    if (items) {
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i > 0) out += ", ";
            out += "\"" + (*items)[i] + "\"";
        }
    }
    return out + "]";
}

// An absent value and an empty one both mean that the filter does not restrict anything.
bool present(const std::optional<std::string>& text) {
    return text && !text->empty();
}
bool present(const std::optional<std::vector<std::string>>& list) {
    return list && !list->empty();
}

// The codes of the given names that exist in `names`.
std::vector<bool> codeSet(const std::vector<std::string>& wanted,
                          const std::vector<std::string>& names) {
    // The position in the result is the code, so computeMask tests a row with one lookup. A wanted
    // name that does not exist sets nothing; a filter holding only such names lets no row pass.
    std::vector<bool> set(names.size(), false);
    for (std::size_t code = 0; code < names.size(); ++code) {
        set[code] = std::find(wanted.begin(), wanted.end(), names[code]) != wanted.end();
    }
    return set;
}

}  // namespace

// The pattern's words come first, in text order with their repeats, which the ranking counts. "EC2
// 스냅샷 만들기" gives "EC2", "스냅샷", "만들기", then "snapshot" and "create" from the table.
std::vector<std::string> KnowledgeBase::words(const std::string& text) {
    std::vector<std::string> result;
    for (const auto& match : wordPattern().matches(text)) {
        std::string word = match.text();
        if (!isStopWord(word)) result.push_back(std::move(word));
    }
    for (const auto& pair : koEn()) {
        // Each table entry adds its words once, however often the Korean term occurs.
        if (text.find(pair.korean) == std::string::npos) continue;
        result.insert(result.end(), pair.english.begin(), pair.english.end());
    }
    return result;
}

// Keeps the words with a joiner or a leading "--": "create" and "aws_instance" give
// "aws_instance". Without any such word all are returned, so the identifier search still has
// something to look for.
std::vector<std::string> KnowledgeBase::identifierWords(const std::vector<std::string>& words) {
    std::vector<std::string> idents;
    for (const auto& word : words) {
        if (identChars().search(word) || word.starts_with("--")) idents.push_back(word);
    }
    return idents.empty() ? words : idents;
}

// Leaves out keyPrefix, so a filter that has one must not be cached under this key. Any further
// field that computeMask reads has to be added here or bypass the cache too.
std::string KnowledgeBase::maskKey(const Filter& filter) {
    return "mask:" + quotedList(filter.domains) + "|" + quotedList(filter.kinds) + "|" +
           filter.version.value_or("");
}

std::shared_ptr<const KnowledgeBase::Mask> KnowledgeBase::mask(const Filter& filter) const {
    // The key does not tell prefixes apart, so a cached mask could belong to another prefix.
    if (present(filter.keyPrefix)) return std::make_shared<const Mask>(computeMask(filter));
    return cached<Mask>(maskKey(filter), [&] { return computeMask(filter); });
}

// Entry i of the mask stands for the chunk with id i + 1. A row must pass every filter that is
// present; within a list of domains or kinds, one match is enough.
KnowledgeBase::Mask KnowledgeBase::computeMask(const Filter& filter) const {
    const Index& index = this->index();
    const std::size_t count = index.keys.size();
    Mask result(count, true);
    std::optional<std::vector<bool>> domainSet, kindSet, versionSet;
    if (present(filter.domains)) domainSet = codeSet(*filter.domains, index.domainNames);
    if (present(filter.kinds)) kindSet = codeSet(*filter.kinds, index.kindNames);
    // The empty name lets rows without a version pass whichever version is asked for.
    if (present(filter.version)) versionSet = codeSet({*filter.version, ""}, index.versionNames);
    const bool byPrefix = present(filter.keyPrefix);
    for (std::size_t i = 0; i < count; ++i) {
        if ((domainSet && !(*domainSet)[index.domainCode[i]]) ||
            (kindSet && !(*kindSet)[index.kindCode[i]]) ||
            (versionSet && !(*versionSet)[index.versionCode[i]]) ||
            (byPrefix && !index.keys[i].starts_with(*filter.keyPrefix))) {
            result[i] = false;
        }
    }
    return result;
}

std::optional<std::vector<float>> KnowledgeBase::scores(const std::vector<float>& embedding) const {
    const auto matrix = vectors();
    // Without vectors, or with an embedding of another dimension, there are no scores. Passed on
    // to search, the empty result leaves only the two full-text lists.
    if (!matrix || static_cast<std::int64_t>(embedding.size()) != matrix->dim()) {
        return std::nullopt;
    }
    return matrix->scores(embedding);
}

// Keeps the n best rows that pass the mask in a small sorted list during one pass, so the full
// score array is never sorted. With n = 2 and scores 0.5, 0.9, 0.9 the list ends as ids 2, 3.
std::vector<std::int64_t> KnowledgeBase::denseCandidates(const std::vector<float>& scores,
                                                         const Mask& mask, std::int64_t n) const {
    std::vector<std::pair<float, std::int64_t>> best;  // highest score first
    if (n <= 0) return {};
    const std::size_t limit = static_cast<std::size_t>(n);
    const std::size_t count = std::min(scores.size(), mask.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!mask[i]) continue;
        const float score = scores[i];
        // Once the list is full, a row must beat the last entry outright; on a tie the lower id
        // keeps its place.
        if (best.size() == limit && !(score > best.back().first)) continue;
        // After every entry with an equal or higher score: lower ids stay first on ties.
        auto at = std::find_if(best.begin(), best.end(),
                               [&](const auto& entry) { return entry.first < score; });
        // Row ids start at 1, positions in the scores at 0.
        best.insert(at, {score, static_cast<std::int64_t>(i) + 1});
        if (best.size() > limit) best.pop_back();
    }
    std::vector<std::int64_t> ids;
    ids.reserve(best.size());
    for (const auto& entry : best) ids.push_back(entry.second);
    return ids;
}

// One of the two full-text statements of a search: its table, arguments and ranking key.
struct KnowledgeBase::TextSearch {
    std::string table;
    FullTextQuery query;
    std::string expression;  // with the column filter, when the table needs one
    // Stays empty when the search has no words; rankText and textCandidates then skip it.
    std::string key;         // in TextRankings
};

// Gives two searches in a fixed order, fts_text and then fts_ident; search() picks them by
// position.
std::vector<KnowledgeBase::TextSearch> KnowledgeBase::textSearches(const std::string& query,
                                                                   std::int64_t n) const {
    const auto queryWords = words(query);
    const std::pair<const char*, std::vector<std::string>> lists[] = {
        {"fts_text", queryWords},
        {"fts_ident", identifierWords(queryWords)},
    };
    std::vector<TextSearch> searches;
    for (const auto& [table, tableWords] : lists) {
        TextSearch search{table, FullTextQuery::of(tableWords), {}, {}};
        // A search without words is still added, to keep the positions.
        if (search.query.expression.empty()) {
            searches.push_back(std::move(search));
            continue;
        }
        const auto filter = columnFilters_.find(search.table);
        // The parentheses put the whole OR chain under the column filter; without them it would
        // apply to the first phrase only.
        search.expression = filter == columnFilters_.end() || filter->second.empty()
                                ? search.query.expression
                                : filter->second + "(" + search.query.expression + ")";
        // Holds everything the ranking depends on. The order is needed as well as the expression:
        // "a b a" and "a b" search the same phrases but are scored by "0 1 0" and "0 1".
        search.key = search.table + '\n' + std::to_string(n) + '\n' + search.expression + '\n' +
                     search.query.order;
        searches.push_back(std::move(search));
    }
    return searches;
}

// Every valid row id of the full-text statement, best first; none when the statement fails.
std::vector<std::int64_t> KnowledgeBase::textRanking(const TextSearch& search, std::int64_t n,
                                                     std::stop_token stop) const {
    std::vector<std::int64_t> ids;
    // Ranking needs the row lengths only, not the index: it runs while the index still loads.
    const Ranking& loaded = ranking();
    const auto chunks = chunkCount_;
    if (const auto postings = loaded.postings.find(search.table);
        postings != loaded.postings.end()) {
        // The in-memory postings are tried first; when they give no ranking, the SQL statement
        // below does the work.
        if (auto ranked = postings->second->rank(*db_, search.query, n * overFetch, stop)) {
            for (const auto& row : *ranked) {
                // textCandidates uses id - 1 as a position in the mask without a check of its own,
                // so ids out of range must be dropped here.
                if (row.id >= 1 && row.id <= chunks) ids.push_back(row.id);
            }
            return ids;
        }
    }
    const auto lengths = loaded.rowLengths.find(search.table);
    // With a null pointer, word_bm25 asks FTS5 for the length of each row instead.
    const SQLiteDB::Pointer lengthsArg{
        lengths == loaded.rowLengths.end() ? nullptr : lengths->second.get(),
        RowLengths::pointerType};
    try {
        // The arguments must follow the order of the question marks in FullTextQuery::statement:
        // match expression, word order, lengths, limit.
        db_->each(
            FullTextQuery::statement(search.table),
            {search.expression, search.query.order, lengthsArg, n * overFetch},
            [&](const SQLiteDB::Row& row) {
                const auto id = row.empty() ? std::nullopt : row[0].asInt();
                if (id && *id >= 1 && *id <= chunks) ids.push_back(*id);
            },
            stop);
    } catch (const SQLiteDB::Failure&) {
        return {};  // a failing statement gives no candidates at all
    }
    return ids;
}

// Fills `rankings` ahead of a search. It helps only a search with the same n, because n is part of
// the key.
void KnowledgeBase::rankText(const std::string& query, std::int64_t n, TextRankings& rankings,
                             std::stop_token stop) const {
    rankText(textSearches(query, n), n, rankings, stop);
}

void KnowledgeBase::rankText(const std::vector<TextSearch>& searches, std::int64_t n,
                             TextRankings& rankings, std::stop_token stop) const {
    if (n <= 0) return;
    std::vector<const TextSearch*> missing;
    for (const auto& search : searches) {
        // Rankings already present are reused, so a repeated query runs no statement.
        if (!search.key.empty() && rankings.count(search.key) == 0) missing.push_back(&search);
    }
    // Sized before the second task starts and never resized after; each task writes only its own
    // element, so no lock is needed.
    std::vector<std::vector<std::int64_t>> ranked(missing.size());
    // The two statements run at once, each on its own connection.
    std::optional<parallel::Aside<void>> second;
    if (missing.size() == 2) {
        second.emplace(
            [&](std::stop_token ended) { ranked[1] = textRanking(*missing[1], n, ended); }, stop);
    }
    if (!missing.empty()) ranked[0] = textRanking(*missing[0], n, stop);
    // Waits for the second task, which writes to `ranked` and reads `missing` by reference; both
    // must outlive it.
    if (second) second->get();
    if (stop.stop_requested()) return;  // a stopped statement's ranking is not a ranking
    for (std::size_t i = 0; i < missing.size(); ++i) {
        rankings.emplace(missing[i]->key, std::move(ranked[i]));
    }
}

// Applies the mask to a ranking made without one, so the same ranking serves searches with
// different filters. Gives nothing when the search had no words or its ranking was not stored.
std::vector<std::int64_t> KnowledgeBase::textCandidates(const TextSearch& search,
                                                        const TextRankings& rankings,
                                                        const Mask& mask, std::int64_t n) const {
    const auto found = rankings.find(search.key);
    if (search.key.empty() || found == rankings.end()) return {};
    std::vector<std::int64_t> ids;
    for (const auto id : found->second) {
        if (static_cast<std::int64_t>(ids.size()) >= n) break;
        if (mask[static_cast<std::size_t>(id - 1)]) ids.push_back(id);
    }
    return ids;
}

// Ranks both full-text searches, builds the mask, cuts the three lists to n candidates each, fuses
// them by rank, and reads the rows of the k best. Scores of different kinds are never compared
// directly; only ranks and weights count.
std::vector<KBHit> KnowledgeBase::search(const std::string& query, std::int64_t k,
                                         const Filter& filter, std::int64_t n,
                                         const std::optional<std::vector<float>>& queryScores,
                                         TextRankings* rankings, std::stop_token stop) const {
    TextRankings local;
    // A caller's rankings are read and added to, so later searches can reuse them; without any, a
    // local set lasts for this call.
    TextRankings& ranked = rankings != nullptr ? *rankings : local;
    const auto searches = textSearches(query, n);
    rankText(searches, n, ranked, stop);
    // The mask last: the first question's statements run while the index loads.
    const auto passes = mask(filter);

    // With n of 0 or less all three lists are empty and the search returns no hits.
    const std::vector<std::int64_t> lists[3] = {
        queryScores ? denseCandidates(*queryScores, *passes, n) : std::vector<std::int64_t>{},
        n > 0 ? textCandidates(searches[0], ranked, *passes, n) : std::vector<std::int64_t>{},
        n > 0 ? textCandidates(searches[1], ranked, *passes, n) : std::vector<std::int64_t>{},
    };
    const double weights[3] = {denseWeight, textWeight, identWeight};

    // Fused score per id, ids kept in order of first appearance for the tie-break.
    std::vector<std::pair<std::int64_t, double>> fused;
    std::unordered_map<std::int64_t, std::size_t> position;
    for (int list = 0; list < 3; ++list) {
        for (std::size_t rank = 0; rank < lists[list].size(); ++rank) {
            const auto id = lists[list][rank];
            // fused.size() is the position the id gets if it is new; for a known id the stored
            // position is kept and the new share is added there.
            auto [at, fresh] = position.emplace(id, fused.size());
            if (fresh) fused.emplace_back(id, 0.0);
            // An id first in the dense list and third in the text list gets 1 / 60 + 0.6 / 62 =
            // 0.0263.
            fused[at->second].second +=
                weights[list] / (fusionConstant + static_cast<double>(rank));
        }
    }
    // Must be stable: ids with equal scores keep their order of appearance, the dense list before
    // the text lists.
    std::stable_sort(fused.begin(), fused.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // A negative k counts as 0; a k beyond the number of candidates keeps them all.
    if (k < static_cast<std::int64_t>(fused.size()))
        fused.resize(static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
    if (fused.empty()) return {};

    std::string placeholders;
    SQLiteDB::Args args;
    for (const auto& entry : fused) {
        placeholders += placeholders.empty() ? "?" : ",?";
        args.emplace_back(entry.first);
    }
    // The IN query returns rows in no order of rank, so they are kept by id and read back in fused
    // order below.
    std::unordered_map<std::int64_t, SQLiteDB::Row> rows;
    try {
        db_->each(
            "select id, domain, kind, key, version, title, text, source from chunks where "
            "id in (" +
                placeholders + ")",
            args, [&](const SQLiteDB::Row& row) {
                if (row.size() < 8) return;
                if (const auto id = row[0].asInt()) rows.emplace(*id, row);
            });
    } catch (const SQLiteDB::Failure&) {
        // The rows fetched before the failure still give hits.
    }

    std::vector<KBHit> hits;
    for (const auto& [id, score] : fused) {
        const auto found = rows.find(id);
        // A candidate whose row was not read is skipped, so there may be fewer than k hits.
        if (found == rows.end()) continue;
        const auto& row = found->second;
        // Stays 1.0 when the search had no query scores.
        double sim = 1.0;
        if (queryScores) {
            const auto index = static_cast<std::size_t>(id - 1);
            // An id beyond the scores counts as similarity 0. The result is rounded to three
            // decimals: 0.73461 becomes 735 / 1000 = 0.735.
            const double similarity = index < queryScores->size() ? (*queryScores)[index] : 0.0;
            sim = std::round(1000.0 * similarity) / 1000.0;
        }
        hits.push_back(KBHit{id, row[1].asText(), row[2].asText(), row[3].asText(), row[4].asText(),
                             row[5].asText(), row[6].asText(), row[7].asText(), score, sim});
    }
    return hits;
}

}  // namespace kovari
