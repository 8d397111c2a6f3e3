#include "KovariKnowledge/KnowledgeBase.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>

#include "KovariKit/AnswerFixes.hpp"
#include "KovariKit/Rx.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/SharedTasks.hpp"
#include "System/Environment.hpp"

namespace kovari {

namespace {

// The process's one current knowledge base and the locks around it.
struct ProcessState {
    std::mutex openLock;   // serialises `shared`
    std::mutex stateLock;  // guards `current`
    std::shared_ptr<KnowledgeBase> current;
};

ProcessState& processState() {
    static ProcessState state;
    return state;
}

// Interns `text` into `names` and returns its code; throws when the code would not fit.
template <typename Code>
Code intern(std::unordered_map<std::string, Code>& codes, std::vector<std::string>& names,
            const std::string& text, const char* what) {
    if (auto found = codes.find(text); found != codes.end()) return found->second;
    if (names.size() > std::numeric_limits<Code>::max()) {
        throw SQLiteDB::Failure("knowledge base has more than " +
                                std::to_string(std::size_t{std::numeric_limits<Code>::max()} + 1) +
                                " " + what);
    }
    const auto code = static_cast<Code>(names.size());
    codes.emplace(text, code);
    names.push_back(text);
    return code;
}

}  // namespace

// --- Opening

std::filesystem::path KnowledgeBase::resolve(const std::string& path) {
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
    vectorWidth_ = vectors_ ? vectors_->dim() : 0;
    // Loading aside needs the chunk count now, for the vectors: the highest id, one b-tree
    // lookup (the index checks that ids are 1...n). Ids that are no numbers load now.
    const auto highest = db_->first("select max(id) from chunks");
    const auto count = highest && highest->size() == 1 ? (*highest)[0].asInt().value_or(-1) : -1;
    if (loading == Loading::aside && count >= 0) {
        chunkCount_ = count;
        checkVectorRows();
        startLoad();
        return;
    }
    // The row lengths are read beside the chunks table.
    std::future<std::shared_ptr<const Ranking>> ranking;
    try {
        ranking = std::async(std::launch::async, [this] { return loadRanking({}); });
    } catch (const std::system_error&) {
        ranking = std::async(std::launch::deferred, [this] { return loadRanking({}); });
    }
    std::promise<std::shared_ptr<const Index>> loaded;
    loaded.set_value(loadIndex());
    index_ = loaded.get_future().share();
    ranking_ = ranking.share();
    chunkCount_ = static_cast<std::int64_t>(index().keys.size());
    checkVectorRows();
}

KnowledgeBase::~KnowledgeBase() {
    loading_.request_stop();
}

void KnowledgeBase::checkVectorRows() const {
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
    if (!std::filesystem::exists(path, error)) return nullptr;
    try {
        return std::make_shared<const VectorIndex>(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::shared_ptr<const VectorIndex> KnowledgeBase::vectors() const {
    std::lock_guard<std::mutex> held(vectorsLock_);
    return vectors_;
}

KnowledgeBase::DenseState KnowledgeBase::checkVectors() {
    if (vectorWidth_ == 0) return DenseState::absent;
    const auto path = folder_ / vectorFile;
    std::shared_ptr<const VectorIndex> previous;  // let go outside the lock
    std::lock_guard<std::mutex> held(vectorsLock_);
    if (vectors_ && vectors_->isAt(path)) return DenseState::on;
    auto opened = openVectors(path);
    if (opened && (opened->dim() != vectorWidth_ || vectorRowsMismatch(*opened))) opened.reset();
    previous = std::exchange(vectors_, std::move(opened));
    return vectors_ ? DenseState::on : DenseState::off;
}

std::vector<std::string> KnowledgeBase::columnNames(const std::string& table) const {
    return strings("select name from pragma_table_info(?)", {table});
}

std::string KnowledgeBase::columnFilter(const std::vector<std::string>& names,
                                        const std::string& columns) {
    return joined(names, " ") == columns ? std::string() : "{" + columns + "}: ";
}

std::shared_ptr<const KnowledgeBase::Ranking> KnowledgeBase::loadRanking(
    std::stop_token stop) const {
    std::vector<std::shared_ptr<const RowLengths>> lengths;
    for (const auto& [table, columns] : columnCounts_) {
        lengths.push_back(RowLengths::load(*db_, table, columns, stop));
    }
    return rankingOf(std::move(lengths));
}

// The ranking of the full-text tables (in `columnCounts_` order) of these row lengths.
std::shared_ptr<const KnowledgeBase::Ranking> KnowledgeBase::rankingOf(
    std::vector<std::shared_ptr<const RowLengths>> lengths) const {
    auto ranking = std::make_shared<Ranking>();
    std::size_t i = 0;
    for (const auto& [table, columns] : columnCounts_) {
        const auto& loaded = ranking->rowLengths[table] = std::move(lengths.at(i++));
        ranking->postings[table] =
            std::make_shared<WordPostings>(table, columnFilters_.at(table), columns, loaded);
    }
    return ranking;
}

// Named (not anonymous): the type of a member of KnowledgeBase::Load.
namespace loading {

// The rows of one stretch of ids, their texts interned within the stretch, and the failure that
// ended it (the first in id order within it), if any.
struct IndexPart {
    std::vector<std::uint8_t> domainCode;
    std::vector<std::uint16_t> kindCode;
    std::vector<std::uint16_t> versionCode;
    std::vector<std::string> keys, domainNames, kindNames, versionNames;
    std::exception_ptr failure;
};

}  // namespace loading

using loading::IndexPart;

namespace {

// Reads the chunks of ids first..last (all when `first` is 0) in id order into `part`, checking
// that they are exactly first, first + 1, ... and, for a stretch, that none is missing at its end.
void readIndexPart(SQLiteDB& db, std::int64_t first, std::int64_t last, IndexPart& part,
                   std::stop_token stop) {
    std::unordered_map<std::string, std::uint8_t> domains;
    std::unordered_map<std::string, std::uint16_t> kinds;
    std::unordered_map<std::string, std::uint16_t> versions;
    std::int64_t expected = first == 0 ? 1 : first;
    try {
        const std::string columns = "select id, domain, kind, version, key from chunks";
        db.each(
            first == 0 ? columns + " order by id"
                       : columns + " where id between ? and ? order by id",
            first == 0 ? SQLiteDB::Args{} : SQLiteDB::Args{first, last},
            [&](const SQLiteDB::Row& row) {
                const auto id = row.size() == 5 ? row[0].asInt() : std::nullopt;
                if (!id || *id != expected) throw SQLiteDB::Failure("chunk ids are not 1...n");
                ++expected;
                part.domainCode.push_back(
                    intern(domains, part.domainNames, row[1].asText(), "domains"));
                part.kindCode.push_back(intern(kinds, part.kindNames, row[2].asText(), "kinds"));
                part.versionCode.push_back(
                    intern(versions, part.versionNames, row[3].asText(), "versions"));
                part.keys.push_back(row[4].asText());
            },
            stop);
        if (first != 0 && expected != last + 1 && !stop.stop_requested()) {
            throw SQLiteDB::Failure("chunk ids are not 1...n");
        }
    } catch (...) {
        part.failure = std::current_exception();
    }
}

// Appends a part's rows to the index, its codes renumbered as the whole table read in id order
// would have numbered them (texts in order of first appearance).
template <typename Code>
void mergeCodes(const std::vector<Code>& codes, const std::vector<std::string>& partNames,
                std::unordered_map<std::string, Code>& interned, std::vector<std::string>& names,
                std::vector<Code>& out, const char* what) {
    std::vector<Code> renumbered;
    renumbered.reserve(partNames.size());
    for (const auto& name : partNames) renumbered.push_back(intern(interned, names, name, what));
    out.reserve(out.size() + codes.size());
    for (const Code code : codes) out.push_back(renumbered[code]);
}

// A larger table is read in stretches of this many ids, each on its own connection, taken one at
// a time by the loading threads (at most this many) and by readers waiting for the index. Short
// stretches keep the threads even: one the system runs less than the others takes fewer.
constexpr std::int64_t rowsPerStretch = 10000;
constexpr std::size_t maxLoaders = 4;

// The index of the parts read in id order, their codes renumbered as the whole table read in id
// order would have numbered them; throws the first failure in id order.
template <typename Index>
std::shared_ptr<const Index> mergedIndex(std::vector<IndexPart>& read) {
    auto index = std::make_shared<Index>();
    std::unordered_map<std::string, std::uint8_t> domains;
    std::unordered_map<std::string, std::uint16_t> kinds;
    std::unordered_map<std::string, std::uint16_t> versions;
    for (auto& part : read) {
        // The rows before a stretch's failure first: a fault among them comes first in id order.
        mergeCodes(part.domainCode, part.domainNames, domains, index->domainNames,
                   index->domainCode, "domains");
        mergeCodes(part.kindCode, part.kindNames, kinds, index->kindNames, index->kindCode,
                   "kinds");
        mergeCodes(part.versionCode, part.versionNames, versions, index->versionNames,
                   index->versionCode, "versions");
        index->keys.insert(index->keys.end(), std::make_move_iterator(part.keys.begin()),
                           std::make_move_iterator(part.keys.end()));
        if (part.failure) std::rethrow_exception(part.failure);
    }
    return index;
}

}  // namespace

struct KnowledgeBase::Load {
    Load(std::size_t tables, std::int64_t stretch, std::size_t stretches)
        : lengthTasks(tables),
          lengths(tables),
          stretch(stretch),
          stretchTasks(stretches),
          parts(stretches) {}

    SharedTasks lengthTasks;  // one per full-text table, in `columnCounts_` order
    std::vector<std::shared_ptr<const RowLengths>> lengths;
    std::int64_t stretch;  // ids per stretch; 0: the table read whole
    SharedTasks stretchTasks;
    std::vector<IndexPart> parts;
    std::promise<std::shared_ptr<const Ranking>> ranking;
    std::promise<std::shared_ptr<const Index>> index;
};

bool KnowledgeBase::idIsRowid() const {
    // The id column is the table's rowid when it is its one primary key column declared INTEGER:
    // then a stretch of ids is read as a stretch of the table, without a scan.
    int keyColumns = 0;
    bool integerId = false;
    try {
        db_->each("select name, type, pk from pragma_table_info('chunks')", {},
                  [&](const SQLiteDB::Row& row) {
                      if (row.size() < 3 || row[2].asInt().value_or(0) == 0) return;
                      ++keyColumns;
                      integerId =
                          row[0].asText() == "id" && lowercased(row[1].asText()) == "integer";
                  });
        const auto sql = db_->first("select sql from sqlite_master where name='chunks'");
        if (!sql || sql->empty() ||
            lowercased((*sql)[0].asText()).find("without rowid") != std::string::npos) {
            return false;
        }
    } catch (const SQLiteDB::Failure&) {
        return false;
    }
    return keyColumns == 1 && integerId;
}

std::shared_ptr<const KnowledgeBase::Index> KnowledgeBase::loadIndex() const {
    std::vector<IndexPart> read(1);
    readIndexPart(*db_, 0, 0, read[0], {});
    return mergedIndex<Index>(read);
}

void KnowledgeBase::startLoad() {
    // A larger table whose ids are its rowids is read in stretches (the whole of it takes every
    // page of the table); the ids must then run from 1 (one b-tree lookup) to the highest.
    std::int64_t stretch = 0;
    std::size_t stretches = 1;
    if (chunkCount_ > rowsPerStretch && idIsRowid()) {
        const auto lowest = db_->first("select min(id) from chunks");
        if (lowest && lowest->size() == 1 && (*lowest)[0].asInt() == 1) {
            stretch = rowsPerStretch;
            stretches = static_cast<std::size_t>((chunkCount_ + stretch - 1) / stretch);
        }
    }
    load_ = std::make_shared<Load>(columnCounts_.size(), stretch, stretches);
    ranking_ = load_->ranking.get_future().share();
    index_ = load_->index.get_future().share();
    const auto threads = std::min(maxLoaders, columnCounts_.size() + stretches);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            loaders_.push_back(std::async(std::launch::async, [this, stop = loading_.get_token()] {
                readLengths(stop);
                readStretches(stop);
            }));
        } catch (const std::system_error&) {
            break;  // no thread to spare: the others (or the readers) read its share
        }
    }
    if (loaders_.empty()) {
        readLengths({});
        readStretches({});
    }
}

void KnowledgeBase::readLengths(std::stop_token stop) const {
    auto& load = *load_;
    const bool last = load.lengthTasks.help([&](std::size_t i) {
        const auto table = std::next(columnCounts_.begin(), static_cast<std::ptrdiff_t>(i));
        try {
            load.lengths[i] = RowLengths::load(*db_, table->first, table->second, stop);
        } catch (...) {
            // None: FTS5 looks each row's length up itself.
        }
    });
    if (!last) return;
    try {
        load.ranking.set_value(rankingOf(std::move(load.lengths)));
    } catch (...) {
        load.ranking.set_exception(std::current_exception());
    }
}

void KnowledgeBase::readStretches(std::stop_token stop) const {
    auto& load = *load_;
    const bool last = load.stretchTasks.help([&](std::size_t i) {
        const auto first = static_cast<std::int64_t>(i) * load.stretch + 1;
        if (load.stretch == 0) {
            readIndexPart(*db_, 0, 0, load.parts[i], stop);
        } else {
            readIndexPart(*db_, first, std::min(chunkCount_, first + load.stretch - 1),
                          load.parts[i], stop);
        }
    });
    if (!last) return;
    try {
        load.index.set_value(mergedIndex<Index>(load.parts));
    } catch (...) {
        load.index.set_exception(std::current_exception());
    }
}

const KnowledgeBase::Index& KnowledgeBase::index() const {
    // Still loading: the stretches no thread has begun are read here rather than waited for (not
    // inside a statement's body, where a statement may not run).
    if (load_ && index_.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
        !db_->runsHere()) {
        readStretches(loading_.get_token());
    }
    return *index_.get();
}

const KnowledgeBase::Ranking& KnowledgeBase::ranking() const {
    if (load_ && ranking_.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
        !db_->runsHere()) {
        readLengths(loading_.get_token());
    }
    return *ranking_.get();
}

std::shared_ptr<KnowledgeBase> KnowledgeBase::ifOpen(const std::string& folder) {
    const auto resolved = resolve(folder);
    auto& state = processState();
    std::lock_guard<std::mutex> held(state.stateLock);
    if (state.current && state.current->folder() == resolved) return state.current;
    return nullptr;
}

std::shared_ptr<KnowledgeBase> KnowledgeBase::shared(const std::string& folder) {
    auto& state = processState();
    std::lock_guard<std::mutex> opening(state.openLock);
    if (auto open = ifOpen(folder)) return open;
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
            if (!row.empty() && !row[0].isNull()) result.push_back(row[0].asText());
        });
    } catch (const SQLiteDB::Failure&) {
        return {};
    }
    return result;
}

std::optional<std::string> KnowledgeBase::chunk(const std::string& kind, const std::string& key,
                                                const std::optional<std::string>& version) const {
    std::string sql = "select text from chunks where kind=? and key=?";
    SQLiteDB::Args args{kind, key};
    if (version) {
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
    std::lock_guard<std::mutex> held(lock_);
    return caches_.count(key) != 0;
}

}  // namespace kovari
