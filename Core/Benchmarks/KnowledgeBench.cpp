// Knowledge-base benchmarks on the synthetic 100,000 × 1024 base: the dense scan against a plain
// read of the same mapped bytes, and one hybrid search against its parts timed alone.
//
//   kovari-bench --benchmark_filter=Knowledge
//
// The first run builds the synthetic base under the temporary folder (or $KOVARI_BENCH_KNOWLEDGE).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "KovariKnowledge/InfraReferences.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "KovariKnowledge/ScoringPool.hpp"
#include "Support/KnowledgeSynthetic.hpp"

namespace {

using kovari::KnowledgeBase;
using Clock = std::chrono::steady_clock;

const kovari::testing::SyntheticKnowledge& synthetic() {
    static const kovari::testing::SyntheticKnowledge options;
    return options;
}

KnowledgeBase& knowledge() {
    static const auto kb =
        KnowledgeBase::shared(synthetic().ensure(synthetic().defaultFolder()).string());
    return *kb;
}

// The baseline: every byte of the matrix read once, on the same pool and blocks as the scan.
std::uint64_t readMatrix(const kovari::VectorIndex& index) {
    const std::size_t rows = static_cast<std::size_t>(index.rows());
    const std::size_t rowBytes = static_cast<std::size_t>(index.dim()) * 2;
    const std::size_t blocks =
        (rows + kovari::VectorIndex::blockRows - 1) / kovari::VectorIndex::blockRows;
    std::vector<std::uint64_t> sums(blocks);
    kovari::ScoringPool::shared().run(blocks, [&](std::size_t block) {
        const std::size_t begin = block * kovari::VectorIndex::blockRows;
        const std::size_t end = std::min(rows, begin + kovari::VectorIndex::blockRows);
        const std::byte* at = index.matrix() + begin * rowBytes;
        const std::size_t words = (end - begin) * rowBytes / 8;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < words; ++i) {
            std::uint64_t word;
            std::memcpy(&word, at + 8 * i, 8);
            sum += word;
        }
        sums[block] = sum;
    });
    std::uint64_t total = 0;
    for (auto sum : sums) total += sum;
    return total;
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::int64_t matrixBytes() {
    const auto& index = *knowledge().vectors();
    return index.rows() * index.dim() * 2;
}

void KnowledgeDenseScan(benchmark::State& state) {
    const auto& kb = knowledge();
    const auto query = synthetic().query(1);
    for (auto _ : state) benchmark::DoNotOptimize(kb.scores(query));
    state.SetBytesProcessed(state.iterations() * matrixBytes());
}

void KnowledgeMappedRead(benchmark::State& state) {
    const auto& index = *knowledge().vectors();
    for (auto _ : state) benchmark::DoNotOptimize(readMatrix(index));
    state.SetBytesProcessed(state.iterations() * matrixBytes());
}

// Both in one run, alternating, so that the ratio sees the same machine state.
void KnowledgeDenseScanVsRead(benchmark::State& state) {
    const auto query = synthetic().query(2);
    const auto& index = *knowledge().vectors();
    double scan = 0, read = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(index.scores(query));
        scan += seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(readMatrix(index));
        read += seconds(start);
    }
    const double bytes =
        static_cast<double>(matrixBytes()) * static_cast<double>(state.iterations());
    state.counters["scan_GBps"] = bytes / scan / 1e9;
    state.counters["read_GBps"] = bytes / read / 1e9;
    state.counters["scan_over_read"] = read / scan;  // target: at least 0.5
}

KnowledgeBase::Filter terraformFilter() {
    KnowledgeBase::Filter filter;
    filter.domains = std::vector<std::string>{"terraform", "house"};
    return filter;
}

// One whole search (dense scores included) against the scan and the two full-text queries.
void KnowledgeSearchVsParts(benchmark::State& state) {
    auto& kb = knowledge();
    const auto query = synthetic().query(3);
    const auto question = kovari::testing::SyntheticKnowledge::question();
    const auto filter = terraformFilter();
    kb.mask(filter);  // cached once per knowledge base, as in the product
    const auto words = KnowledgeBase::words(question);
    std::string terms;
    for (const auto& word : words) terms += (terms.empty() ? "\"" : " OR \"") + word + "\"";
    auto fullText = [&](const std::string& table, const std::string& columns) {
        kb.db().each("select rowid from " + table + " where " + table + " match ? order by bm25(" +
                         table + ") limit ?",
                     {"{" + columns + "}: (" + terms + ")", std::int64_t{150 * 20}},
                     [](const kovari::SQLiteDB::Row& row) { benchmark::DoNotOptimize(row); });
    };
    double whole = 0, scan = 0, text = 0, ident = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const auto scores = kb.scores(query);
        benchmark::DoNotOptimize(kb.search(question, 8, filter, 150, scores));
        whole += seconds(start);
        start = Clock::now();
        benchmark::DoNotOptimize(kb.scores(query));
        scan += seconds(start);
        start = Clock::now();
        fullText("fts_text", "title text");
        text += seconds(start);
        start = Clock::now();
        fullText("fts_ident", "key idents");
        ident += seconds(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["whole_ms"] = whole / n * 1e3;
    state.counters["scan_ms"] = scan / n * 1e3;
    state.counters["fts_text_ms"] = text / n * 1e3;
    state.counters["fts_ident_ms"] = ident / n * 1e3;
    state.counters["whole_over_parts"] = whole / (scan + text + ident);  // target: at most 1.5
}

// The Terraform reference context with dense retrieval on, split into its searches (the same
// searches timed alone on a fresh instance, dense scores included) and the rest (assembly).
void KnowledgeTerraformContext(benchmark::State& state) {
    auto& kb = knowledge();
    auto shared = KnowledgeBase::ifOpen(kb.folder().string());
    const auto vector = synthetic().query(4);
    const auto embed = [&](const std::string&, std::stop_token) { return vector; };
    const std::string question = kovari::testing::SyntheticKnowledge::question();
    const std::optional<std::string> plan = std::string(R"(["aws_s3_bucket"])");
    double whole = 0, searches = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        kovari::InfraReferences refs(shared, embed);
        benchmark::DoNotOptimize(refs.context(question, kovari::InfraDomain::terraform, plan,
                                              kovari::InfraReferences::defaultBudget));
        whole += seconds(start);
        start = Clock::now();
        kovari::InfraReferences alone(shared, embed);
        struct Search {
            const char* domain;
            std::vector<std::string> kinds;
            std::int64_t k;
        };
        // The searches this question's Terraform context runs (the synthetic base links no
        // plan name, so the schemas are searched).
        const Search terraformSearches[] = {
            {"terraform", {"tf_schema"}, 3},
            {"terraform", {"tf_guide", "tf_changelog", "tf_change"}, 2},
            {"house", {"house_tf"}, 1},
            {"awsdoc", {"aws_doc_ko"}, 4},
        };
        for (const auto& search : terraformSearches) {
            benchmark::DoNotOptimize(alone.search(question, search.k, search.domain, search.kinds,
                                                  std::nullopt, std::nullopt, {}));
        }
        searches += seconds(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["context_ms"] = whole / n * 1e3;
    state.counters["searches_ms"] = searches / n * 1e3;
    state.counters["assembly_ms"] = (whole - searches) / n * 1e3;
}

BENCHMARK(KnowledgeDenseScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeMappedRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeDenseScanVsRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeSearchVsParts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeTerraformContext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
