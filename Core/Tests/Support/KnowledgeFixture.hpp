// KnowledgeFixture: builds knowledge-base folders (infra.sqlite with real FTS5 tables and a float16
// .npy vector file) from a small declarative description, for tests and benchmarks.
//
//   kovari::testing::KnowledgeFixture fixture;
//   fixture.chunks = {FixtureChunk::of("terraform", "tf_schema", "aws_s3_bucket")
//                         .withTitle("aws_s3_bucket").withText("resource schema ...")};
//   fixture.vectors = FixtureVectors::of(3, {0.5, 0, 0});   // one row per chunk
//   auto folder = fixture.build();   // a temporary folder, removed when `folder` dies
//   auto kb = kovari::KnowledgeBase::shared(folder.str());
//
// Nothing binary is checked in: every file is written here with SQLite's own API.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kovari::testing {

// A fresh folder under the system temporary folder, removed with its contents on destruction.
class KnowledgeFolder {
public:
    explicit KnowledgeFolder(const std::string& prefix = "kovari-kb");
    ~KnowledgeFolder();
    KnowledgeFolder(KnowledgeFolder&& other) noexcept;
    KnowledgeFolder& operator=(KnowledgeFolder&&) = delete;
    KnowledgeFolder(const KnowledgeFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// One row of `chunks`; an absent domain, kind, key or version is stored as NULL.
//   FixtureChunk::of("k8s", "k8s_schema", "io.k8s.api.apps.v1.Deployment")
//       .withVersion("1.34").withTitle("apps/v1
//       Deployment").withText("...").withIdents("spec.replicas")
struct FixtureChunk {
    std::optional<std::string> domain = "terraform";
    std::optional<std::string> kind = "tf_doc";
    std::optional<std::string> key = "";
    std::optional<std::string> version = "";
    std::string title;
    std::string text;
    std::string source = "fixture";
    std::string idents;

    static FixtureChunk of(std::optional<std::string> domain, std::optional<std::string> kind,
                           std::optional<std::string> key) {
        FixtureChunk chunk;
        chunk.domain = std::move(domain);
        chunk.kind = std::move(kind);
        chunk.key = std::move(key);
        return chunk;
    }
    FixtureChunk withVersion(std::optional<std::string> value) const {
        auto chunk = *this;
        chunk.version = std::move(value);
        return chunk;
    }
    FixtureChunk withTitle(std::string value) const {
        auto chunk = *this;
        chunk.title = std::move(value);
        return chunk;
    }
    FixtureChunk withText(std::string value) const {
        auto chunk = *this;
        chunk.text = std::move(value);
        return chunk;
    }
    FixtureChunk withSource(std::string value) const {
        auto chunk = *this;
        chunk.source = std::move(value);
        return chunk;
    }
    FixtureChunk withIdents(std::string value) const {
        auto chunk = *this;
        chunk.idents = std::move(value);
        return chunk;
    }
};

// One row of `entities`; `data` is JSON text.
struct FixtureEntity {
    std::string type;
    std::string name;
    std::string version;
    std::string domain;
    std::string data = "{}";
};

// One row of `relations`.
struct FixtureRelation {
    std::string src;
    std::string dst;
    std::string rel = "same_as";
};

// How an .npy file is written; the defaults give NumPy's own layout. The other fields make
// the broken variants the reader must refuse.
struct NpyOptions {
    std::uint8_t major = 1;     // 1: 16-bit header length; else 32-bit
    std::string descr = "<f2";  // "<f4", ">f2" for wrong element types
    bool fortranOrder = false;
    std::optional<std::string> shape;           // shape text, e.g. "(100,)"; default "(rows, dim)"
    std::optional<std::uint32_t> headerLength;  // a declared header length that lies
    std::int64_t trimBytes = 0;                 // bytes cut from the end of the file
    std::int64_t extraBytes = 0;                // trailing bytes after the matrix
    bool pad = true;  // pad the header so the data starts at a multiple of 64
};

// The embedding matrix of a fixture: `rows` (default: one per chunk) × `dim` values, row-major.
// Use values exact in float16 (0.5, 0.25, 0.125, 0.0625) for exact expected dot products.
struct FixtureVectors {
    std::optional<std::int64_t> rows;
    std::int64_t dim = 3;
    std::vector<float> values;  // missing values are written as 0
    NpyOptions npy;

    static FixtureVectors of(std::int64_t dim, std::vector<float> values = {}) {
        FixtureVectors vectors;
        vectors.dim = dim;
        vectors.values = std::move(values);
        return vectors;
    }
};

struct KnowledgeFixture {
    std::vector<FixtureChunk> chunks;
    std::vector<FixtureEntity> entities;
    std::vector<FixtureRelation> relations;
    std::optional<std::string> built = "fixture-build";  // none: no `meta` table at all
    bool fullText = true;                                // false: no fts_text / fts_ident
    // SQL literals for chunks.id, one per chunk, for broken id variants ("1", "2", "4", "'1'");
    // empty: ids 1..n. `idType` is the column's declared type ("" keeps text as text).
    std::vector<std::string> idLiterals;
    std::string idType = "INTEGER";
    std::optional<FixtureVectors> vectors;  // none: no vector file

    // Writes infra.sqlite (and the vector file) into an existing folder.
    void writeTo(const std::filesystem::path& folder) const;
    // Writes into a new temporary folder.
    KnowledgeFolder build(const std::string& prefix = "kovari-kb") const;

    // A small base that covers the vocabulary every reference context reads: each domain and
    // kind, the entity types (actions under both "gh_action" and "gha_action") and relations.
    static KnowledgeFixture sample();
};

// Writes an .npy file of float16 values converted from `values` (rows × dim, row-major).
void writeNpy(const std::filesystem::path& file, std::int64_t rows, std::int64_t dim,
              std::span<const float> values, const NpyOptions& options = {});
// The same from raw binary16 bit patterns.
void writeNpyHalves(const std::filesystem::path& file, std::int64_t rows, std::int64_t dim,
                    std::span<const std::uint16_t> halves, const NpyOptions& options = {});
// The bytes of an .npy file before its matrix (magic, version, header length, header).
std::string npyPrefix(std::int64_t rows, std::int64_t dim, const NpyOptions& options = {});
// float → binary16, rounding to nearest even (exact for values float16 can hold).
std::uint16_t floatToHalf(float value);

}  // namespace kovari::testing
