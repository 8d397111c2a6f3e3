/*
 * Turns an in-memory description of a knowledge base into files on disk: a SQLite database and,
 * when vectors are set, a float16 .npy matrix. build() makes a temporary folder and passes it to
 * writeTo(), which fills the database through Writer inside one transaction and then sends the
 * vectors through writeNpy() to writeNpyHalves(). Header text, declared header length and matrix
 * bytes are steered separately, so a file can be made to contradict itself on purpose.
 */
#include "Support/KnowledgeFixture.hpp"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kovari::testing {

namespace {

// A writable connection for building fixtures; throws on any SQLite error.
class Writer {
public:
    explicit Writer(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            fail("open");
        }
        exec("pragma journal_mode=off; pragma synchronous=off; begin");
    }
    ~Writer() { sqlite3_close(db_); }

    void exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }

    // Runs `sql` once with the texts bound in order; an absent text binds NULL.
    void insert(const std::string& sql, const std::vector<std::optional<std::string>>& texts) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) fail(sql);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const int parameter = static_cast<int>(i + 1);
            if (texts[i]) {
                sqlite3_bind_text(statement, parameter, texts[i]->data(),
                                  static_cast<int>(texts[i]->size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_null(statement, parameter);
            }
        }
        const int step = sqlite3_step(statement);
        // The step result is kept and the statement finalized before a failure can throw; an
        // unfinalized statement would make sqlite3_close() refuse to close the connection.
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE) fail(sql);
    }

    void commit() { exec("commit"); }

private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error("fixture: " + what + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
};

// `prefix` is the number of bytes in front of the header, needed to align the data. For 2 rows of
// dim 3 the dictionary has 59 characters; 10 + 59 + 1 for the newline is 70, so 58 spaces bring
// the total to 128 and the returned header is 118 bytes long.
std::string npyHeader(std::int64_t rows, std::int64_t dim, const NpyOptions& options,
                      std::size_t prefix) {
    std::string header =
        "{'descr': '" + options.descr +
        "', 'fortran_order': " + (options.fortranOrder ? "True" : "False") + ", 'shape': " +
        options.shape.value_or("(" + std::to_string(rows) + ", " + std::to_string(dim) + ")") +
        ", }";
    if (options.pad) {
        while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
    }
    return header + "\n";
}

}  // namespace

// --- KnowledgeFolder

KnowledgeFolder::KnowledgeFolder(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / (prefix + "-" + std::to_string(random() % 1000000000000ULL));
        // create_directory() returns false when the folder already exists, so a name clash draws
        // another number. The destructor therefore deletes a folder this object created, not one
        // it found.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("fixture: cannot make a temporary folder");
}

// The source path is emptied explicitly, since a moved-from path has an unspecified value; the
// empty path tells the other destructor to delete nothing.
KnowledgeFolder::KnowledgeFolder(KnowledgeFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

KnowledgeFolder::~KnowledgeFolder() {
    if (path_.empty()) return;
    // The error_code overload keeps remove_all() from throwing out of the destructor on a file
    // system error.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// --- .npy

std::uint16_t floatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity stays infinity. A NaN sets bit 0x200 so that it cannot collapse into infinity, and
    // its payload is dropped.
    if (exponent == 0xFF) return sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u);
    const int unbiased = static_cast<int>(exponent) - 127;
    if (unbiased > 15) return sign | 0x7C00u;  // overflow to infinity
    if (unbiased >= -14) {
        // Rebiases the exponent from 127 to 15 and keeps the top 10 mantissa bits: 0.5 has
        // unbiased exponent -1, so it becomes 14 << 10 = 0x3800. The 13 dropped bits decide the
        // rounding; 65520 is a tie above the odd 0x7BFF and carries to 0x7C00.
        std::uint32_t half = (static_cast<std::uint32_t>(unbiased + 15) << 10) | (mantissa >> 13);
        const std::uint32_t rest = mantissa & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u) != 0)) ++half;  // may carry to inf
        return static_cast<std::uint16_t>(sign | half);
    }
    // Below 2^-25 a value is nearer to zero than to 2^-24, the smallest half. Float zeros and
    // float subnormals also leave here, keeping their sign.
    if (unbiased < -25) return sign;
    // Subnormal half: value = m × 2^-24.
    mantissa |= 0x800000u;
    // The shift runs from 14 for exponent -15 to 24 for exponent -25. For 2^-24 it is 23, which
    // gives 1. Rounding 0x3FF up to 0x400 is valid, as that is the smallest normal half.
    const int shift = -unbiased - 14 + 13;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

std::string npyPrefix(std::int64_t rows, std::int64_t dim, const NpyOptions& options) {
    const std::size_t prefix = options.major == 1 ? 10 : 12;
    const std::string header = npyHeader(rows, dim, options, prefix);
    std::string bytes = "\x93NUMPY";
    bytes += static_cast<char>(options.major);
    bytes += '\0';
    const std::uint32_t length =
        options.headerLength.value_or(static_cast<std::uint32_t>(header.size()));
    // Writes the length low byte first, in 2 bytes for major 1 and 4 otherwise: 118 becomes 0x76
    // 0x00.
    for (std::size_t i = 0; i < prefix - 8; ++i) {
        bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return bytes + header;
}

void writeNpyHalves(const std::filesystem::path& file, std::int64_t rows, std::int64_t dim,
                    std::span<const std::uint16_t> halves, const NpyOptions& options) {
    std::string bytes = npyPrefix(rows, dim, options);
    // `rows * dim` fixes the matrix size, not the span: surplus halves are ignored. `descr`,
    // `shape` and `fortranOrder` change just the header, so the bytes stay row-major little-endian
    // float16 whatever the header claims.
    const std::size_t count = static_cast<std::size_t>(rows * dim);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t half = i < halves.size() ? halves[i] : 0;
        bytes += static_cast<char>(half & 0xFF);
        bytes += static_cast<char>(half >> 8);
    }
    bytes.append(static_cast<std::size_t>(options.extraBytes), '\0');
    // Trimming follows the extra bytes, so it eats those first. The cut is capped at the file's
    // size, which keeps the subtraction from wrapping.
    bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), options.trimBytes));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("fixture: cannot write " + file.string());
}

void writeNpy(const std::filesystem::path& file, std::int64_t rows, std::int64_t dim,
              std::span<const float> values, const NpyOptions& options) {
    std::vector<std::uint16_t> halves(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) halves[i] = floatToHalf(values[i]);
    writeNpyHalves(file, rows, dim, halves, options);
}

// --- The database

void KnowledgeFixture::writeTo(const std::filesystem::path& folder) const {
    {
        Writer db(folder / "infra.sqlite");
        db.exec("create table chunks (id " + idType +
                ", domain TEXT, kind TEXT, key TEXT, version TEXT, title TEXT, text TEXT, "
                "source TEXT, idents TEXT)");
        db.exec(
            "create table entities (type TEXT, name TEXT, version TEXT, domain TEXT, data TEXT)");
        db.exec("create table relations (src TEXT, dst TEXT, rel TEXT)");
        if (fullText) {
            db.exec("create virtual table fts_text using fts5(title, text)");
            db.exec("create virtual table fts_ident using fts5(key, idents)");
        }
        if (built) {
            db.exec("create table meta (k TEXT, v TEXT)");
            db.insert("insert into meta values ('built', ?)", {*built});
        }
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const auto& chunk = chunks[i];
            // The literal is spliced into the SQL rather than bound, so that it keeps its own
            // type, as with '1' in quotes. Chunks beyond the end of the list fall back to their
            // position: with {"1", "2", "4"} and four chunks, id 4 occurs twice, which the column
            // accepts as it has no key constraint.
            const std::string id = i < idLiterals.size() ? idLiterals[i] : std::to_string(i + 1);
            db.insert("insert into chunks values (" + id + ", ?, ?, ?, ?, ?, ?, ?, ?)",
                      {chunk.domain, chunk.kind, chunk.key, chunk.version, chunk.title, chunk.text,
                       chunk.source, chunk.idents});
            if (fullText) {
                // The full-text rowid is the chunk's position even when its id is a literal, so
                // the two can differ.
                const std::string rowid = std::to_string(i + 1);
                db.insert("insert into fts_text (rowid, title, text) values (" + rowid + ", ?, ?)",
                          {chunk.title, chunk.text});
                db.insert("insert into fts_ident (rowid, key, idents) values (" + rowid + ", ?, ?)",
                          {chunk.key.value_or(""), chunk.idents});
            }
        }
        for (const auto& entity : entities) {
            db.insert("insert into entities values (?, ?, ?, ?, ?)",
                      {entity.type, entity.name, entity.version, entity.domain, entity.data});
        }
        for (const auto& relation : relations) {
            db.insert("insert into relations values (?, ?, ?)",
                      {relation.src, relation.dst, relation.rel});
        }
        db.commit();
    }
    if (vectors) {
        // An explicit row count may disagree with the number of chunks, giving a matrix that does
        // not match the database.
        const std::int64_t rows = vectors->rows.value_or(static_cast<std::int64_t>(chunks.size()));
        writeNpy(folder / "infra_vectors.f16.npy", rows, vectors->dim, vectors->values,
                 vectors->npy);
    }
}

KnowledgeFolder KnowledgeFixture::build(const std::string& prefix) const {
    // If writeTo() throws, this local object's destructor removes the half-written folder.
    KnowledgeFolder folder(prefix);
    writeTo(folder.path());
    return folder;
}

}  // namespace kovari::testing
