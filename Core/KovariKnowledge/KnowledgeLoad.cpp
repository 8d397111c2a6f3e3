// The loading of a knowledge base's per-chunk index and its ranking's row lengths: at opening, or
// aside in stretches of ids that the loading threads and waiting readers take one at a time.
#if defined(__linux__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <utility>

#include "KovariKit/Parallel.hpp"
#include "KovariKit/Text.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"

namespace kovari {

namespace {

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

// The memory a load freed (its stretches, the loading threads' statements) back to the system:
// freed in pieces on several threads, it would otherwise stay with the allocator.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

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
    if (first != 0) {
        // A stretch knows its row count: its arrays grow once.
        const auto rows = static_cast<std::size_t>(last - first + 1);
        part.domainCode.reserve(rows);
        part.kindCode.reserve(rows);
        part.versionCode.reserve(rows);
        part.keys.reserve(rows);
    }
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
    // Every array takes its whole size at once, rather than growing (and copying) part by part.
    std::size_t rows = 0;
    for (const auto& part : read) rows += part.keys.size();
    index->domainCode.reserve(rows);
    index->kindCode.reserve(rows);
    index->versionCode.reserve(rows);
    index->keys.reserve(rows);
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

    parallel::Tasks lengthTasks;  // one per full-text table, in `columnCounts_` order
    std::vector<std::shared_ptr<const RowLengths>> lengths;
    std::int64_t stretch;  // ids per stretch; 0: the table read whole
    parallel::Tasks stretchTasks;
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
        const auto& loader = loaders_.emplace_back(
            [this](std::stop_token stop) {
                readLengths(stop);
                readStretches(stop);
            },
            loading_.get_token());
        if (!loader.apart()) {
            loaders_.pop_back();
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
    db_->releaseMemory();
    giveBackFreedMemory();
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
    // Every stretch is merged: what the merge left of them (their code and key arrays) goes.
    std::vector<IndexPart>().swap(load.parts);
    db_->releaseMemory();
    giveBackFreedMemory();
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

}  // namespace kovari
