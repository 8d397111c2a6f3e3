/*
 * Generates a large pseudo-random knowledge base for benchmarks and reuses it between runs.
 * ensure() compares a stamp file with the requested size and seed; on a mismatch it writes the
 * database, then the vector matrix, then the stamp. Text and vectors come from separate generators
 * derived from the same seed, and database ids and matrix rows both follow the chunk count.
 * query() and question() supply inputs to search with.
 */
#include "Support/KnowledgeSynthetic.hpp"

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "Support/KnowledgeFixture.hpp"

namespace kovari::testing {

namespace {

struct DomainKinds {
    const char* domain;
    std::vector<const char*> kinds;
    int weight;  // share of the chunks, in parts
};

// The weights add up to 100, but writeDatabase() sums them itself, so an entry can change without
// rebalancing the rest. The table is static, which keeps pointers to its entries valid.
const std::vector<DomainKinds>& layout() {
    static const std::vector<DomainKinds> table = {
        {"terraform", {"tf_schema", "tf_doc", "tf_guide", "tf_changelog", "tf_change"}, 30},
        {"eks", {"eks_module", "eks_guide", "eks_doc", "eks_crd", "eksctl_schema"}, 8},
        {"k8s", {"k8s_schema", "k8s_doc"}, 20},
        {"awscli", {"aws_command", "aws_example"}, 25},
        {"cicd",
         {"gha_syntax", "compose_syntax", "gha_action", "gha_action_doc", "gh_command",
          "docker_command", "dockerfile_ref", "gha_example", "gha_doc", "gh_doc", "docker_doc"},
         12},
        {"house", {"house_tf"}, 2},
        {"awsdoc", {"aws_doc_ko"}, 3},
    };
    return table;
}

std::string sentence(std::mt19937_64& random, std::size_t words) {
    const auto& vocabulary = kovari::testing::vocabulary();
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        if (i > 0) out += ' ';
        out += vocabulary[random() % vocabulary.size()];
    }
    return out + ".";
}

// Text of 300 to 1800 characters in lines of sentences, like a schema or document chunk.
std::string chunkText(std::mt19937_64& random) {
    // The target is 300 to 1799 bytes, not characters: a Hangul syllable counts as 3. The loop
    // ends after the sentence that reaches the target, so the text may run past it.
    const std::size_t target = 300 + random() % 1500;
    std::string text;
    while (text.size() < target) {
        text += sentence(random, 6 + random() % 10);
        text += random() % 3 == 0 ? '\n' : ' ';
    }
    return text;
}

std::string idents(std::mt19937_64& random) {
    const auto& vocabulary = kovari::testing::vocabulary();
    std::string out;
    const std::size_t count = 2 + random() % 6;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += random() % 2 == 0 ? "spec." : "--";
        // Draws from the first 80 words, which are all ASCII; the Korean ones start at index 95.
        // The vocabulary must keep at least 80 entries, or this index runs out of range.
        out += vocabulary[random() % 80];
    }
    return out;
}

class Database {
public:
    explicit Database(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) fail("open");
    }
    ~Database() {
        // Statements are finalized before the close, since sqlite3_close() refuses while any
        // remain open. Callers of prepare() must not finalize them.
        for (auto* statement : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail(sql);
        statements_.push_back(statement);
        return statement;
    }
    void run(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) fail("insert");
        // Resetting makes the statement ready for the next row but keeps its old bindings, so the
        // caller has to bind each parameter again.
        sqlite3_reset(statement);
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        throw std::runtime_error("synthetic knowledge: " + what + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// SQLITE_TRANSIENT makes SQLite copy the text at once. That is required because a `const char*`
// argument becomes a temporary string that is gone before the statement runs.
void bind(sqlite3_stmt* statement, int parameter, const std::string& text) {
    sqlite3_bind_text(statement, parameter, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void writeDatabase(const std::filesystem::path& file, const SyntheticKnowledge& options) {
    Database db(file);
    db.exec(
        "pragma journal_mode=off; pragma synchronous=off; begin;"
        "create table chunks (id INTEGER PRIMARY KEY, domain TEXT, kind TEXT, key TEXT,"
        " version TEXT, title TEXT, text TEXT, source TEXT, idents TEXT);"
        "create virtual table fts_text using fts5(title, text);"
        "create virtual table fts_ident using fts5(key, idents);"
        "create table meta (k TEXT, v TEXT);"
        "insert into meta values ('built', 'synthetic');"
        "create table entities (type TEXT, name TEXT, version TEXT, domain TEXT, data TEXT);"
        "create table relations (src TEXT, dst TEXT, rel TEXT);");
    auto* chunk = db.prepare("insert into chunks values (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    auto* text = db.prepare("insert into fts_text (rowid, title, text) values (?, ?, ?)");
    auto* ident = db.prepare("insert into fts_ident (rowid, key, idents) values (?, ?, ?)");
    std::mt19937_64 random(options.seed);
    int totalWeight = 0;
    for (const auto& entry : layout()) totalWeight += entry.weight;
    for (std::int64_t id = 1; id <= options.chunks; ++id) {
        // Domains in long runs, as a real build writes them, then kinds within each domain.
        const int slot =
            static_cast<int>((id - 1) * totalWeight / std::max<std::int64_t>(1, options.chunks));
        // Walks the running weight sum to the first entry above `slot`. With 1000 chunks, id 300
        // has slot 29 and is terraform, while id 301 has slot 30 and is eks. The slot stays below
        // the total, so a match is found. With 10 chunks the slots go up in tens to 90, so house
        // and awsdoc get none.
        const DomainKinds* domain = &layout().front();
        for (int at = 0; const auto& entry : layout()) {
            at += entry.weight;
            if (slot < at) {
                domain = &entry;
                break;
            }
        }
        const std::string kind = domain->kinds[random() % domain->kinds.size()];
        // The id at the end makes the key unique even when kind and word repeat.
        const std::string key = kind + "_" + vocabulary()[random() % 80] + "_" + std::to_string(id);
        const std::string version = std::string(domain->domain) == "k8s" ? "1.34" : "";
        // The order of these draws is part of the output: moving or adding one changes all later
        // text for the same seed.
        const std::string title = sentence(random, 3 + random() % 4);
        const std::string body = chunkText(random);
        const std::string identifiers = idents(random);
        sqlite3_bind_int64(chunk, 1, id);
        bind(chunk, 2, domain->domain);
        bind(chunk, 3, kind);
        bind(chunk, 4, key);
        bind(chunk, 5, version);
        bind(chunk, 6, title);
        bind(chunk, 7, body);
        bind(chunk, 8, "synthetic");
        bind(chunk, 9, identifiers);
        db.run(chunk);
        sqlite3_bind_int64(text, 1, id);
        bind(text, 2, title);
        bind(text, 3, body);
        db.run(text);
        sqlite3_bind_int64(ident, 1, id);
        bind(ident, 2, key);
        bind(ident, 3, identifiers);
        db.run(ident);
    }
    // Chunk reads look chunks up by kind and key; without this index each read scans the table.
    db.exec("create index chunks_kind_key on chunks(kind, key); commit");
}

std::vector<float> unitVector(std::mt19937_64& random, std::int64_t dim) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> vector(static_cast<std::size_t>(dim));
    double norm = 0;
    for (auto& value : vector) {
        value = normal(random);
        norm += static_cast<double>(value) * value;
    }
    // A zero norm gives scale 0 instead of a division by zero. Rounding to float16 later leaves
    // the stored rows only approximately of unit length.
    const float scale = norm > 0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.0f;
    for (auto& value : vector) value *= scale;
    return vector;
}

void writeVectors(const std::filesystem::path& file, const SyntheticKnowledge& options) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << npyPrefix(options.chunks, options.dim);
    // A different seed gives the vectors their own sequence, so changes to the text generation do
    // not alter them.
    std::mt19937_64 random(options.seed ^ 0x5EEDu);
    // One row buffer is reused, so memory does not grow with the chunk count. Each half goes low
    // byte first to match the '<f2' header: 0.5 is stored as 00 38.
    std::vector<char> row(static_cast<std::size_t>(options.dim) * 2);
    for (std::int64_t r = 0; r < options.chunks; ++r) {
        const auto values = unitVector(random, options.dim);
        for (std::size_t j = 0; j < values.size(); ++j) {
            const std::uint16_t half = floatToHalf(values[j]);
            row[2 * j] = static_cast<char>(half & 0xFF);
            row[2 * j + 1] = static_cast<char>(half >> 8);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    if (!out) throw std::runtime_error("synthetic knowledge: cannot write " + file.string());
}

// For 1000 chunks, dim 8 and seed 7 this is "2 1000 8 7" and a newline. Word lists and weights are
// not included, so a change to them alone leaves existing folders in use.
std::string stamp(const SyntheticKnowledge& options) {
    return "2 " + std::to_string(options.chunks) + " " + std::to_string(options.dim) + " " +
           std::to_string(options.seed) + "\n";
}

}  // namespace

const std::vector<const char*>& vocabulary() {
    static const std::vector<const char*> words = {
        "bucket",     "policy",     "lifecycle", "versioning",  "encryption", "replication",
        "tags",       "instance",   "subnet",    "vpc",         "security",   "group",
        "ingress",    "egress",     "cidr",      "route",       "table",      "gateway",
        "cluster",    "node",       "pool",      "role",        "arn",        "assume",
        "permission", "deployment", "replicas",  "selector",    "template",   "container",
        "image",      "port",       "service",   "namespace",   "configmap",  "secret",
        "volume",     "mount",      "probe",     "liveness",    "readiness",  "workflow",
        "job",        "step",       "runner",    "matrix",      "checkout",   "cache",
        "artifact",   "token",      "compose",   "healthcheck", "build",      "push",
        "tag",        "registry",   "layer",     "stage",       "copy",       "resource",
        "argument",   "attribute",  "required",  "optional",    "default",    "string",
        "number",     "list",       "map",       "block",       "module",     "output",
        "variable",   "provider",   "backend",   "state",       "lock",       "import",
        "moved",      "create",     "delete",    "update",      "describe",   "wait",
        "start",      "stop",       "sync",      "cp",          "ls",         "region",
        "profile",    "query",      "filter",    "output",      "dry-run",    "버킷",
        "정책",       "생성",       "삭제",      "목록",        "조회",       "권한",
        "암호화",     "태그",       "인스턴스",  "클러스터",    "노드",       "배포",
        "확장",       "이미지",     "포트",      "로그",        "비용",       "백엔드",
        "잠금",
    };
    return words;
}

std::filesystem::path SyntheticKnowledge::defaultFolder() const {
    // An unset or empty variable falls through to the temporary folder. A set one is used as it
    // stands, so runs of different sizes share that folder and rebuild it in turn.
    if (const char* folder = std::getenv("KOVARI_BENCH_KNOWLEDGE"); folder && *folder) {
        return folder;
    }
    // The seed is not in the name; two seeds of the same size replace each other's data through
    // the stamp check.
    return std::filesystem::temp_directory_path() /
           ("kovari-bench-knowledge-" + std::to_string(chunks) + "x" + std::to_string(dim));
}

std::filesystem::path SyntheticKnowledge::ensure(const std::filesystem::path& folder) const {
    const auto stampFile = folder / "synthetic.stamp";
    {
        std::ifstream in(stampFile);
        std::string line;
        if (std::getline(in, line) && line + "\n" == stamp(*this)) return folder;
    }
    std::filesystem::create_directories(folder);
    // The old stamp goes first and the new one is written last, so a build that throws midway
    // leaves no stamp and the next call starts over.
    std::filesystem::remove(stampFile);
    writeDatabase(folder / "infra.sqlite", *this);
    writeVectors(folder / "infra_vectors.f16.npy", *this);
    std::ofstream(stampFile) << stamp(*this);
    return folder;
}

// The same `querySeed` and dim repeat the same vector within one standard library;
// normal_distribution may differ between libraries. A seed equal to the matrix generator's would
// return its first row before rounding.
std::vector<float> SyntheticKnowledge::query(std::uint64_t querySeed) const {
    std::mt19937_64 random(querySeed);
    return unitVector(random, dim);
}

// Mixes Korean and English. FTS5's default tokenizer splits "aws_s3_bucket" at the underscores,
// yet keeps "버킷에" whole, which does not equal the vocabulary word "버킷".
std::string SyntheticKnowledge::question() {
    return "s3 버킷에 lifecycle 정책과 versioning 을 켜는 aws_s3_bucket 설정을 만들어 줘";
}

}  // namespace kovari::testing
