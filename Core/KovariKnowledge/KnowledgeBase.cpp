/*
 * Opens a knowledge folder, checks that its parts fit together and answers simple reads from it.
 * The constructor opens the database, probes the full-text tables, opens the optional vector file
 * and then loads the index and row lengths, either before returning or aside. One base at a time
 * is current for the process; `shared` opens and publishes it, and `ifOpen` only looks it up. The
 * vector matrix can be replaced later under its own lock, while holders of the old pointer go on
 * using the old matrix. Most read failures give an empty or shorter result, whereas a faulty
 * database or a row mismatch at opening throws.
 */
#include "KovariKnowledge/KnowledgeBase.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <utility>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/Parallel.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/FullTextQuery.hpp"
#include "System/Environment.hpp"

namespace kovari {

namespace {

// The process's one current knowledge base and the locks around it.
struct ProcessState {
    // Held during a whole opening, so a second caller waits and then finds the finished base. When
    // both locks are needed, this one is taken first.
    std::mutex openLock;   // serialises `shared`
    // Held only to read or swap the pointer, so `ifOpen` need not wait while another thread is
    // opening a base.
    std::mutex stateLock;  // guards `current`
    std::shared_ptr<KnowledgeBase> current;
};

ProcessState& processState() {
    static ProcessState state;
    return state;
}

// A value already loaded, as the loading aside gives its parts.
template <typename T>
std::shared_future<T> loaded(T value) {
    // Wraps a finished value in a ready future, so `index_` and `ranking_` are read in the same
    // way whichever loading mode filled them.
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future().share();
}

}  // namespace

// --- Opening

std::filesystem::path KnowledgeBase::resolve(const std::string& path) {
    // The constructor and `ifOpen` both use this form, so a relative path or a link to the same
    // folder compares equal. File system errors fall back to a purely textual normal form instead
    // of throwing.
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) return std::filesystem::path(path).lexically_normal();
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

KnowledgeBase::KnowledgeBase(const std::string& folder, Loading loading)
    : folder_(resolve(folder)) {
    db_ = SQLiteDB::open((folder_ / databaseFile).string(), registerWordRanking);
    for (const char* table : {"fts_text", "fts_ident"}) {
        try {
            // "limit 0" fetches no rows, but SQLite must still prepare the statement, so a missing
            // table or a missing FTS5 module shows here and not at the first search.
            db_->each(std::string("select rowid from ") + table + " limit 0", {},
                      [](const SQLiteDB::Row&) {});
        } catch (const SQLiteDB::Failure& failure) {
            throw SQLiteDB::Failure("지식베이스의 낱말 검색(SQLite FTS5)을 쓸 수 없어요: " +
                                    std::string(table) + ": " + failure.what());
        }
    }
    for (const auto& [table, columns] :
         {std::pair{"fts_text", "title text"}, std::pair{"fts_ident", "key idents"}}) {
        const auto names = columnNames(table);
        columnFilters_[table] = columnFilter(names, columns);
        columnCounts_[table] = static_cast<int>(names.size());
    }
    try {
        if (auto row = db_->first("select v from meta where k='built'"); row && !row->empty()) {
            built_ = (*row)[0].asText();
        }
    } catch (const SQLiteDB::Failure&) {
        // No meta table or no label: the build stays unnamed.
    }
    vectors_ = openVectors(folder_ / vectorFile);
    // Zero records that the base opened without vectors; `checkVectors` then reports them absent
    // without looking at the file again.
    vectorWidth_ = vectors_ ? vectors_->dim() : 0;
    // Loading aside needs the chunk count now, for the vectors: the highest id, one b-tree
    // lookup (the index checks that ids are 1...n). Ids that are no numbers load now.
    const auto highest = db_->first("select max(id) from chunks");
    // Without a single integer answer the count is -1, which sends even an aside opening to the
    // full load below.
    const auto count = highest && highest->size() == 1 ? (*highest)[0].asInt().value_or(-1) : -1;
    if (loading == Loading::aside && count >= 0) {
        // The row check compares against this count, so it must be set first. The check in turn
        // precedes `startLoad`, so a mismatch throws before any background work begins.
        chunkCount_ = count;
        checkVectorRows();
        startLoad();
        return;
    }
    // The row lengths are read beside the chunks table.
    parallel::Aside<std::shared_ptr<const Ranking>> ranking(
        [this](std::stop_token stop) { return loadRanking(stop); });
    // Runs on this thread while the aside reads the row lengths; `get` then waits for that second
    // half.
    index_ = loaded(loadIndex());
    ranking_ = loaded(ranking.get());
    chunkCount_ = static_cast<std::int64_t>(index().keys.size());
    checkVectorRows();
}

KnowledgeBase::~KnowledgeBase() {
    // The body runs before the members are destroyed, so a load still under way is told to stop
    // first.
    loading_.request_stop();
}

void KnowledgeBase::checkVectorRows() const {
    // Having no vectors is allowed, but a matrix with the wrong number of rows makes the opening
    // fail. In `checkVectors` the same mismatch only turns dense search off.
    if (!vectors_) return;
    if (auto mismatch = vectorRowsMismatch(*vectors_)) throw SQLiteDB::Failure(*mismatch);
}

std::optional<std::string> KnowledgeBase::vectorRowsMismatch(const VectorIndex& vectors) const {
    if (vectors.rows() == chunkCount_) return std::nullopt;
    return std::string(vectorFile) + " has " + std::to_string(vectors.rows()) + " rows for " +
           std::to_string(chunkCount_) + " chunks";
}

// The matrix at `path`, or none when there is no file or it is not one: a missing or broken vector
// file only turns dense retrieval off.
std::shared_ptr<const VectorIndex> KnowledgeBase::openVectors(const std::filesystem::path& path) {
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // having no file.
    if (!std::filesystem::exists(path, error)) return nullptr;
    try {
        return std::make_shared<const VectorIndex>(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<const VectorIndex> KnowledgeBase::vectors() const {
    // Returns a copy of the pointer, so the caller's matrix stays alive when `checkVectors` swaps
    // in another.
    std::lock_guard<std::mutex> held(vectorsLock_);
    return vectors_;
}

KnowledgeBase::DenseState KnowledgeBase::checkVectors() {
    if (vectorWidth_ == 0) return DenseState::absent;
    const auto path = folder_ / vectorFile;
    // Declared before the guard and so destroyed after it: if this is the last reference, the old
    // matrix is released once the lock is free.
    std::shared_ptr<const VectorIndex> previous;  // let go outside the lock
    std::lock_guard<std::mutex> held(vectorsLock_);
    if (vectors_ && vectors_->isAt(path)) return DenseState::on;
    auto opened = openVectors(path);
    // A replacement must have the width recorded at opening and one row per chunk. Otherwise
    // `vectors_` becomes null and the state is off, and the next call tries the file again.
    if (opened && (opened->dim() != vectorWidth_ || vectorRowsMismatch(*opened))) opened.reset();
    previous = std::exchange(vectors_, std::move(opened));
    return vectors_ ? DenseState::on : DenseState::off;
}

std::vector<std::string> KnowledgeBase::columnNames(const std::string& table) const {
    return strings("select name from pragma_table_info(?)", {table});
}

std::string KnowledgeBase::columnFilter(const std::vector<std::string>& names,
                                        const std::string& columns) {
    // For "title text", a table with exactly those two columns needs no filter; one that also has
    // "idents" gets "{title text}: ", the FTS5 prefix that limits a match to the named columns.
    return joined(names, " ") == columns ? std::string() : "{" + columns + "}: ";
}

std::shared_ptr<KnowledgeBase> KnowledgeBase::ifOpen(const std::string& folder) {
    // Resolved before the lock is taken, since this may touch the disk.
    const auto resolved = resolve(folder);
    auto& state = processState();
    std::lock_guard<std::mutex> held(state.stateLock);
    if (state.current && state.current->folder() == resolved) return state.current;
    return nullptr;
}

std::shared_ptr<KnowledgeBase> KnowledgeBase::shared(const std::string& folder) {
    auto& state = processState();
    std::lock_guard<std::mutex> opening(state.openLock);
    // Checked while `openLock` is held, so callers that queued for the same folder share one base.
    // `ifOpen` takes only `stateLock`, so the call does not deadlock.
    if (auto open = ifOpen(folder)) return open;
    // If this throws, `current` has not been touched and the earlier base stays in place.
    auto opened = std::make_shared<KnowledgeBase>(folder, Loading::aside);
    std::shared_ptr<KnowledgeBase> previous;  // let go outside the state lock
    {
        std::lock_guard<std::mutex> held(state.stateLock);
        previous = std::exchange(state.current, opened);
    }
    return opened;
}

std::vector<std::string> KnowledgeBase::defaultFolders() {
    std::vector<std::string> folders;
    // The environment variable comes first, ahead of the folder under home. Neither is checked for
    // existence here.
    if (auto data = sys::environmentVariable("INFRA_DATA")) folders.push_back(std::move(*data));
    if (auto home = sys::homeFolder()) folders.push_back((*home / "kovari-chat" / "data").string());
    return folders;
}

bool KnowledgeBase::isKnowledgeFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path + "/" + databaseFile, error);
}

// --- Reads

std::vector<std::string> KnowledgeBase::strings(const std::string& sql,
                                                const SQLiteDB::Args& args) const {
    std::vector<std::string> result;
    try {
        db_->each(sql, args, [&](const SQLiteDB::Row& row) {
            // Takes the first column only and skips nulls, so the result can be shorter than the
            // number of rows.
            if (!row.empty() && !row[0].isNull()) result.push_back(row[0].asText());
        });
    } catch (const SQLiteDB::Failure&) {
        // Drops rows already collected, so callers get a complete list or none, and cannot tell a
        // failure from an empty result.
        return {};
    }
    return result;
}

std::optional<std::string> KnowledgeBase::chunk(const std::string& kind, const std::string& key,
                                                const std::optional<std::string>& version) const {
    std::string sql = "select text from chunks where kind=? and key=?";
    SQLiteDB::Args args{kind, key};
    if (version) {
        // The condition and its argument are added together because the placeholders are
        // positional. Without a version, the chunk with the lowest id is taken whatever its
        // version.
        sql += " and version=?";
        args.emplace_back(*version);
    }
    sql += " order by id limit 1";
    const auto texts = strings(sql, args);
    if (texts.empty()) return std::nullopt;
    return texts.front();
}

std::vector<std::string> KnowledgeBase::chunks(const std::string& kind, const std::string& key,
                                               std::int64_t limit) const {
    return strings("select text from chunks where kind=? and key=? order by id limit ?",
                   {kind, key, limit});
}

std::shared_ptr<const KnowledgeBase::DottedNames> KnowledgeBase::dottedNames() const {
    return cached<DottedNames>("dotted", [this] {
        DottedNames names;
        try {
            db_->each("select idents from chunks where domain in ('k8s', 'eks')", {},
                      [&](const SQLiteDB::Row& row) {
                          if (row.empty()) return;
                          for (const auto& path : AnswerFixes::dotted().findAll(row[0].asText())) {
                              // Files each path under its last segment: "spec.replicas" goes under
                              // "replicas". Paths with the same ending gather in one set, which
                              // also removes repeats.
                              names[path.substr(path.rfind('.') + 1)].insert(path);
                          }
                      });
        } catch (const SQLiteDB::Failure&) {
            // What was read before the failure stands.
        }
        return names;
    });
}

bool KnowledgeBase::isCached(const std::string& key) const {
    // Only looks the key up, under the lock that guards `caches_`; a missing table is not built.
    std::lock_guard<std::mutex> held(lock_);
    return caches_.count(key) != 0;
}

}  // namespace kovari
