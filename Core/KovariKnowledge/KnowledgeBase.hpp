// KnowledgeBase: one opened knowledge-base folder, its per-chunk index, reads and hybrid retrieval.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/Parallel.hpp"
#include "KovariKnowledge/RowLengths.hpp"
#include "KovariKnowledge/SQLiteDB.hpp"
#include "KovariKnowledge/VectorIndex.hpp"
#include "KovariKnowledge/WordPostings.hpp"

namespace kovari {

// One retrieval result; `sim` is the dense similarity rounded to three decimals (1.0 without
// dense scores).
struct KBHit {
    std::int64_t id = 0;
    std::string domain, kind, key, version, title, text, source;
    double score = 0;
    double sim = 0;
    bool operator==(const KBHit&) const = default;
};

// Shared across threads through std::shared_ptr. Immutable after opening except `caches_`, which
// only grows and is read and written under `lock_` (never held while a value is computed), the
// vector matrix in use (under `vectorsLock_`, replaced only between questions), and
// the per-chunk index and the ranking's row lengths, which an instance opened by `shared` loads on
// threads of their own and which never change once loaded (`index_` and `ranking_` are set before
// any thread can read them). A reader that finds them still loading reads what is left of them
// itself (`Load`), then waits for the parts other threads are still reading.
// Statements of different threads run at once, each on its own connection of `db_`. The process
// keeps one current instance (`shared`): `openLock` serialises openings, `stateLock` guards
// `current`.
class KnowledgeBase {
public:
    // The restriction of a search; an absent or empty field restricts nothing.
    struct Filter {
        std::optional<std::vector<std::string>> domains;
        std::optional<std::vector<std::string>> kinds;
        std::optional<std::string> version;    // this version or none
        std::optional<std::string> keyPrefix;  // compared bytewise
    };
    using Mask = std::vector<bool>;
    using DottedNames = kovari::DottedNames;  // what AnswerFixes.fixIdentifiers takes

    static constexpr const char* databaseFile = "infra.sqlite";
    static constexpr const char* vectorFile = "infra_vectors.f16.npy";

    // How an opening loads the per-chunk index (codes, keys) and the ranking's row lengths: before
    // the constructor returns, or on threads of their own while the opener goes on. A read waits
    // only for the part it needs: full-text ranking for the row lengths (read in a fraction of the
    // index's time), a filter's mask for the index; see `ready`.
    enum class Loading { now, aside };

    // The current instance when it was opened for the same folder, else a newly opened one that
    // becomes current, its index loading aside. Throws SQLiteDB::Failure.
    static std::shared_ptr<KnowledgeBase> shared(const std::string& folder);
    // The current instance when it was opened for this folder; opens nothing.
    static std::shared_ptr<KnowledgeBase> ifOpen(const std::string& folder);
    // INFRA_DATA when set, then ~/kovari-chat/data.
    static std::vector<std::string> defaultFolders();
    static bool isKnowledgeFolder(const std::string& path);
    // Absolute, symbolic links resolved.
    static std::filesystem::path resolve(const std::string& path);

    // Opens the folder (callers go through `shared`); throws SQLiteDB::Failure. With
    // Loading::aside, a failure of the index (ids not 1...n, too many codes) is thrown by `ready`
    // and the reads that need the index instead.
    explicit KnowledgeBase(const std::string& folder, Loading loading = Loading::now);
    // Stops a load still running and waits for it.
    ~KnowledgeBase();
    KnowledgeBase(const KnowledgeBase&) = delete;
    KnowledgeBase& operator=(const KnowledgeBase&) = delete;

    // Waits until the index and the row lengths are loaded, reading the parts no loading thread
    // has begun; throws the index's failure (SQLiteDB::Failure), as do the searches that need the
    // index (a filter's mask).
    void ready() const {
        (void)ranking();
        (void)index();
    }

    const std::filesystem::path& folder() const { return folder_; }
    const std::string& built() const { return built_; }
    // Known at opening: the highest chunk id (the index checks that ids are 1...n).
    std::int64_t chunkCount() const { return chunkCount_; }
    SQLiteDB& db() const { return *db_; }
    // The vector matrix in use, or none. Each caller keeps its own: `checkVectors` may put
    // another in its place.
    std::shared_ptr<const VectorIndex> vectors() const;
    bool hasVectors() const { return vectors() != nullptr; }

    // What a question finds of the vector file: the base opened without vectors; it has a matrix
    // to use; or it opened with one but the file in place now is no matrix of this base.
    enum class DenseState { absent, on, off };
    // Asked before each question. When the file at the vector path is no longer the one in use
    // (written over, cut, another moved over it, removed), it is opened again and taken when it
    // is a valid matrix of the width the base opened with and one row per chunk; else the base
    // has no vectors until a later question finds such a file there. One stat when nothing
    // changed.
    DenseState checkVectors();
    // The index (these wait for it and throw its failure, as `ready`).
    const std::vector<std::uint8_t>& domainCode() const { return index().domainCode; }
    const std::vector<std::uint16_t>& kindCode() const { return index().kindCode; }
    const std::vector<std::uint16_t>& versionCode() const { return index().versionCode; }
    const std::vector<std::string>& keys() const { return index().keys; }
    const std::vector<std::string>& domainNames() const { return index().domainNames; }
    const std::vector<std::string>& kindNames() const { return index().kindNames; }
    const std::vector<std::string>& versionNames() const { return index().versionNames; }

    // --- Reads (never throw: a failing statement gives none or an empty list)

    // The first column of every row as text; rows whose first column is NULL are skipped.
    std::vector<std::string> strings(const std::string& sql, const SQLiteDB::Args& args = {}) const;
    // The text of the lowest-id chunk of this kind and key (and version, when given).
    std::optional<std::string> chunk(const std::string& kind, const std::string& key,
                                     const std::optional<std::string>& version = {}) const;
    // The texts of up to `limit` chunks of this kind and key, in id order.
    std::vector<std::string> chunks(const std::string& kind, const std::string& key,
                                    std::int64_t limit) const;
    // Last segment → the dotted field paths of the Kubernetes and EKS chunks' idents.
    std::shared_ptr<const DottedNames> dottedNames() const;

    // --- Hybrid retrieval

    // Full-text rankings (row ids before any filter) by table, expression and length. The
    // statement does not depend on the filter, so the searches of one answer with one query can
    // share them; owned by that answer's task and not locked.
    using TextRankings = std::map<std::string, std::vector<std::int64_t>>;

    // The `k` best chunks for the query, fusing the dense list (when `queryScores` holds one
    // score per chunk) with the two full-text rankings; `n` is each list's length. Throws only the
    // index's failure (as `ready`), once its full-text statements have run.
    // With `rankings`, full-text statements already run for the same words are not run again.
    // Once `stop` is requested the full-text statements end early and their lists are empty.
    std::vector<KBHit> search(const std::string& query, std::int64_t k, const Filter& filter,
                              std::int64_t n,
                              const std::optional<std::vector<float>>& queryScores = {},
                              TextRankings* rankings = nullptr, std::stop_token stop = {}) const;
    // Runs the full-text statements of `search` that `rankings` lacks, both at once, and keeps
    // their rankings there (not those of a stopped statement). Never throws.
    void rankText(const std::string& query, std::int64_t n, TextRankings& rankings,
                  std::stop_token stop = {}) const;
    // One score per chunk, or none without vectors, for an embedding of the wrong length, or when
    // the vector file changed since it was opened, before or during the scan.
    std::optional<std::vector<float>> scores(const std::vector<float>& embedding) const;
    // Entry i tells whether chunk i + 1 passes the filter; cached unless it has a key prefix.
    std::shared_ptr<const Mask> mask(const Filter& filter) const;
    // The query words: pattern matches minus stop words, then the English words of every
    // Korean term found in the text.
    static std::vector<std::string> words(const std::string& text);
    // The words that look like identifiers (contain _ . - / : or begin with "--").
    static std::vector<std::string> identifierWords(const std::vector<std::string>& words);
    // The cache key of a filter's mask.
    static std::string maskKey(const Filter& filter);

    // --- Cache of values derived from the database

    // The value cached under `key`, computing it outside the lock on a miss (the later store
    // wins; both values are equal).
    template <typename T>
    std::shared_ptr<const T> cached(const std::string& key,
                                    const std::function<T()>& compute) const {
        {
            std::lock_guard<std::mutex> held(lock_);
            if (auto found = caches_.find(key); found != caches_.end()) {
                return std::static_pointer_cast<const T>(found->second);
            }
        }
        auto value = std::make_shared<const T>(compute());
        std::lock_guard<std::mutex> held(lock_);
        caches_[key] = value;
        return value;
    }
    // Whether a value is cached under `key` (for tests and diagnostics).
    bool isCached(const std::string& key) const;

private:
    // Per chunk (entry i for id i + 1) its codes and key: what a filter's mask reads. Immutable
    // once loaded. Reading it takes every page of the chunks table.
    struct Index {
        std::vector<std::uint8_t> domainCode;
        std::vector<std::uint16_t> kindCode;
        std::vector<std::uint16_t> versionCode;
        std::vector<std::string> keys;
        std::vector<std::string> domainNames;
        std::vector<std::string> kindNames;
        std::vector<std::string> versionNames;
    };
    // Per full-text table what ranking reads without FTS5: needs no chunk's codes, so ranking does
    // not wait for the index. Immutable once loaded, except the kept lists inside WordPostings.
    struct Ranking {
        // Every row's length, read from the size records (none: FTS5 looks each row up).
        std::map<std::string, std::shared_ptr<const RowLengths>> rowLengths;
        // The searched words' rows kept in memory for ranking without FTS5.
        std::map<std::string, std::shared_ptr<WordPostings>> postings;
    };

    // The loading aside: its parts (each table's row lengths, the index's stretches of ids) are
    // taken one at a time by the loading threads and by readers that would otherwise wait.
    struct Load;

    const Index& index() const;
    const Ranking& ranking() const;
    std::shared_ptr<const Index> loadIndex() const;
    std::shared_ptr<const Ranking> loadRanking(std::stop_token stop) const;
    std::shared_ptr<const Ranking> rankingOf(
        std::vector<std::shared_ptr<const RowLengths>> lengths) const;
    void startLoad();
    // Read the parts of `load_` no thread has taken; the thread that finishes the last one
    // completes `ranking_` or `index_`.
    void readLengths(std::stop_token stop) const;
    void readStretches(std::stop_token stop) const;
    bool idIsRowid() const;
    void checkVectorRows() const;
    std::optional<std::string> vectorRowsMismatch(const VectorIndex& vectors) const;
    static std::shared_ptr<const VectorIndex> openVectors(const std::filesystem::path& path);
    Mask computeMask(const Filter& filter) const;
    std::vector<std::int64_t> denseCandidates(const std::vector<float>& scores, const Mask& mask,
                                              std::int64_t n) const;
    struct TextSearch;
    std::vector<TextSearch> textSearches(const std::string& query, std::int64_t n) const;
    void rankText(const std::vector<TextSearch>& searches, std::int64_t n, TextRankings& rankings,
                  std::stop_token stop) const;
    std::vector<std::int64_t> textRanking(const TextSearch& search, std::int64_t n,
                                          std::stop_token stop) const;
    std::vector<std::int64_t> textCandidates(const TextSearch& search, const TextRankings& rankings,
                                             const Mask& mask, std::int64_t n) const;
    std::vector<std::string> columnNames(const std::string& table) const;
    static std::string columnFilter(const std::vector<std::string>& names,
                                    const std::string& columns);

    std::filesystem::path folder_;
    std::string built_;
    std::shared_ptr<SQLiteDB> db_;
    // The matrix in use; replaced only by `checkVectors`, under `vectorsLock_`.
    mutable std::mutex vectorsLock_;
    std::shared_ptr<const VectorIndex> vectors_;
    // The width of the matrix the base opened with; 0 without one.
    std::int64_t vectorWidth_ = 0;
    std::int64_t chunkCount_ = 0;
    // Per full-text table, the column filter its match expressions need: none when the table
    // has exactly the searched columns (the filter would name every column anyway).
    std::map<std::string, std::string> columnFilters_;
    // Per full-text table, its column count.
    std::map<std::string, int> columnCounts_;
    mutable std::mutex lock_;
    mutable std::map<std::string, std::shared_ptr<const void>> caches_;
    std::stop_source loading_;
    std::shared_ptr<Load> load_;  // none with Loading::now (everything loaded at opening)
    std::shared_future<std::shared_ptr<const Index>> index_;
    std::shared_future<std::shared_ptr<const Ranking>> ranking_;
    // Last: destroyed first (stopping and joining the loading threads).
    std::deque<parallel::Aside<void>> loaders_;
};

}  // namespace kovari
