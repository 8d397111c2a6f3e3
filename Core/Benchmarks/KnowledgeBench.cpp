// Knowledge-base benchmarks on the synthetic 100,000 × 1024 base: the dense scan against plain and
// vectorised reads of the same mapped bytes, one hybrid search against its parts, the full-text
// statements before and after distinct-word ranking, the worst questions, two answers at once,
// cancellation, and the Terraform reference context.
//
//   kovari-bench --benchmark_filter=Knowledge
//
// The first run builds the synthetic base under the temporary folder (or $KOVARI_BENCH_KNOWLEDGE).
// Each benchmark times what it compares in the same iterations, so the ratios see one machine
// state even on a busy machine.
#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <stop_token>
#include <thread>

#include "BenchClock.hpp"
#include "KnowledgeFloor.hpp"
#include "KovariKit/Cancel.hpp"
#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/InfraReferences.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "KovariKnowledge/RowLengths.hpp"
#include "KovariKnowledge/ScoringPool.hpp"
#include "KovariKnowledge/WordPostings.hpp"
#include "Support/KnowledgeSynthetic.hpp"

namespace {

using kovari::FullTextQuery;
using kovari::InfraReferences;
using kovari::KnowledgeBase;
using kovari::bench::Clock;
using kovari::bench::secondsSince;

const kovari::testing::SyntheticKnowledge& synthetic() {
    static const kovari::testing::SyntheticKnowledge options;
    return options;
}

std::shared_ptr<KnowledgeBase> knowledgeBase() {
    static const auto kb =
        KnowledgeBase::shared(synthetic().ensure(synthetic().defaultFolder()).string());
    return kb;
}

KnowledgeBase& knowledge() {
    return *knowledgeBase();
}

// --- Dense scan against reads of the same bytes

// Sums one block's bytes as 64-bit words, one at a time.
std::uint64_t sumScalar(const std::byte* at, std::size_t bytes) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, at + i, 8);
        sum += word;
    }
    return sum;
}

#if defined(__x86_64__)
// The same with 256-bit loads into two accumulators, as fast as a read of memory gets.
__attribute__((target("avx2"))) std::uint64_t sumVector(const std::byte* at, std::size_t bytes) {
    __m256i first = _mm256_setzero_si256();
    __m256i second = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        first =
            _mm256_add_epi64(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i)));
        second = _mm256_add_epi64(
            second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + i + 32)));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(first, second));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + sumScalar(at + i, bytes - i);
}

bool haveVectorRead() {
    return __builtin_cpu_supports("avx2");
}
#else
std::uint64_t sumVector(const std::byte* at, std::size_t bytes) {
    return sumScalar(at, bytes);
}
bool haveVectorRead() {
    return false;
}
#endif

// Every byte of the matrix read once, on the same pool and blocks as the scan.
std::uint64_t readMatrix(const kovari::VectorIndex& index,
                         std::uint64_t (*sum)(const std::byte*, std::size_t)) {
    const std::size_t rows = static_cast<std::size_t>(index.rows());
    const std::size_t rowBytes = static_cast<std::size_t>(index.dim()) * 2;
    const std::size_t blocks =
        (rows + kovari::VectorIndex::blockRows - 1) / kovari::VectorIndex::blockRows;
    std::vector<std::uint64_t> sums(blocks);
    kovari::ScoringPool::shared().run(blocks, [&](std::size_t block) {
        const std::size_t begin = block * kovari::VectorIndex::blockRows;
        const std::size_t end = std::min(rows, begin + kovari::VectorIndex::blockRows);
        sums[block] = sum(index.matrix() + begin * rowBytes, (end - begin) * rowBytes);
    });
    std::uint64_t total = 0;
    for (auto value : sums) total += value;
    return total;
}

std::int64_t matrixBytes() {
    const auto vectors = knowledge().vectors();
    const auto& index = *vectors;
    return index.rows() * index.dim() * 2;
}

void KnowledgeDenseScan(benchmark::State& state) {
    const auto& kb = knowledge();
    const auto query = synthetic().query(1);
    for (auto _ : state) benchmark::DoNotOptimize(kb.scores(query));
    state.SetBytesProcessed(state.iterations() * matrixBytes());
}

void KnowledgeMappedRead(benchmark::State& state) {
    const auto vectors = knowledge().vectors();
    const auto& index = *vectors;
    for (auto _ : state) benchmark::DoNotOptimize(readMatrix(index, sumScalar));
    state.SetBytesProcessed(state.iterations() * matrixBytes());
}

// The scan and both reads in one run, alternating, so that the ratios see the same machine state.
void KnowledgeDenseScanVsRead(benchmark::State& state) {
    const auto query = synthetic().query(2);
    const auto vectors = knowledge().vectors();
    const auto& index = *vectors;
    const auto vectorRead = haveVectorRead() ? sumVector : sumScalar;
    double scan = 0, read = 0, wide = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(index.scores(query));
        scan += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(readMatrix(index, sumScalar));
        read += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(readMatrix(index, vectorRead));
        wide += secondsSince(start);
    }
    const double bytes =
        static_cast<double>(matrixBytes()) * static_cast<double>(state.iterations());
    state.counters["scan_GBps"] = bytes / scan / 1e9;
    state.counters["read_GBps"] = bytes / read / 1e9;
    state.counters["vector_read_GBps"] = bytes / wide / 1e9;
    state.counters["scan_over_read"] = read / scan;  // target: at least 0.5
    state.counters["scan_over_vector_read"] = wide / scan;
}

// --- Questions

// The ordinary question of the synthetic base.
std::string ordinaryQuestion() {
    return kovari::testing::SyntheticKnowledge::question();
}

// 4,000 characters of one common word.
std::string repeatedWord(std::size_t times = 571) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += "bucket ";
    return text;
}

// The 115 distinct words of the synthetic vocabulary, which nearly every chunk holds.
std::string manyDistinctWords() {
    std::string text;
    std::set<std::string> seen;
    for (const char* word : kovari::testing::vocabulary()) {
        if (seen.insert(word).second) text += std::string(word) + " ";
    }
    return text;
}

// A pasted Kubernetes manifest and Terraform block with a question, about 4 KB.
std::string pastedManifest() {
    const std::string block = R"(apiVersion: apps/v1
kind: Deployment
metadata:
  name: web-frontend
  namespace: production
  labels: {app: web, tier: frontend}
spec:
  replicas: 3
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
        - name: nginx
          image: registry.example.com/web/nginx:1.27
          ports: [{containerPort: 8080, protocol: TCP}]
          livenessProbe: {httpGet: {path: /healthz, port: 8080}, periodSeconds: 10}
          volumeMounts: [{name: config, mountPath: /etc/nginx/conf.d}]
      volumes: [{name: config, configMap: {name: web-config}}]
resource "aws_s3_bucket" "logs" {
  bucket = "web-frontend-logs"
  tags = { Environment = "production", Team = "web" }
}
resource "aws_s3_bucket_lifecycle_configuration" "logs" {
  bucket = aws_s3_bucket.logs.id
  rule { id = "expire" status = "Enabled" expiration { days = 30 } }
}
)";
    std::string text = "이 매니페스트와 테라폼에서 버킷 정책과 수명 주기를 고쳐 줘\n";
    while (text.size() + block.size() < 4000) text += block;
    return text;
}

struct Question {
    const char* name;
    std::string text;
};

const std::vector<Question>& worstQuestions() {
    static const std::vector<Question> questions = {
        {"ordinary", ordinaryQuestion()},
        {"repeated_word", repeatedWord()},
        {"distinct_words", manyDistinctWords()},
        {"manifest", pastedManifest()},
    };
    return questions;
}

InfraReferences::Embed fixedEmbedding(std::uint64_t seed) {
    const auto vector = synthetic().query(seed);
    return [vector](const std::string&, std::stop_token) { return vector; };
}

// One search as an answer runs it: a fresh view, so the question is embedded, scanned and both
// full-text statements run.
std::vector<kovari::KBHit> answerSearch(const std::string& question, std::stop_token stop = {}) {
    InfraReferences refs(knowledgeBase(), fixedEmbedding(5));
    return refs.search(question, 8, "terraform", {"tf_schema", "tf_doc"}, std::nullopt,
                       std::nullopt, stop);
}

// --- Full-text statements

// The statement of the repeated terms: every word, repeats included, an OR term of its own,
// ranked by bm25() under a filter naming every column.
std::vector<std::int64_t> repeatedTermsStatement(const std::string& table,
                                                 const std::string& columns,
                                                 const std::vector<std::string>& words) {
    std::string terms;
    for (const auto& word : words) terms += (terms.empty() ? "\"" : " OR \"") + word + "\"";
    std::vector<std::int64_t> ids;
    knowledge().db().each(
        "select rowid from " + table + " where " + table + " match ? order by bm25(" + table +
            ") limit ?",
        {"{" + columns + "}: (" + terms + ")", std::int64_t{150 * 20}},
        [&](const kovari::SQLiteDB::Row& row) { ids.push_back(*row[0].asInt()); });
    return ids;
}

// The search's own statement: each distinct word once, ranked by word_bm25(), with the table's
// row lengths read at opening (or, with `lengths` null, each row's length looked up by FTS5).
std::vector<std::int64_t> distinctWordsStatement(const std::string& table,
                                                 const std::vector<std::string>& words,
                                                 std::stop_token stop = {},
                                                 const kovari::RowLengths* lengths = nullptr,
                                                 std::int64_t limit = 150 * 20) {
    const auto query = FullTextQuery::of(words);
    std::vector<std::int64_t> ids;
    knowledge().db().each(
        FullTextQuery::statement(table),
        {query.expression, query.order,
         kovari::SQLiteDB::Pointer{lengths, kovari::RowLengths::pointerType}, limit},
        [&](const kovari::SQLiteDB::Row& row) { ids.push_back(*row[0].asInt()); }, stop);
    return ids;
}

const kovari::RowLengths* loadedLengths(const std::string& table) {
    static const auto text = kovari::RowLengths::load(knowledge().db(), "fts_text", 2);
    static const auto ident = kovari::RowLengths::load(knowledge().db(), "fts_ident", 2);
    return (table == "fts_text" ? text : ident).get();
}

// The fts_text statement before (repeated terms) and after (distinct words), for the ordinary
// question and for one common word asked 32 times; and the cost of a stop token.
void KnowledgeFullTextStatements(benchmark::State& state) {
    const auto ordinary = KnowledgeBase::words(ordinaryQuestion());
    const auto repeated = KnowledgeBase::words(repeatedWord(32));
    std::stop_source stop;
    const auto* lengths = loadedLengths("fts_text");
    double before = 0, after = 0, stoppable = 0, repeatsBefore = 0, repeatsAfter = 0, loaded = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(repeatedTermsStatement("fts_text", "title text", ordinary));
        before += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(distinctWordsStatement("fts_text", ordinary));
        after += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(distinctWordsStatement("fts_text", ordinary, {}, lengths));
        loaded += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(distinctWordsStatement("fts_text", ordinary, stop.get_token()));
        stoppable += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(repeatedTermsStatement("fts_text", "title text", repeated));
        repeatsBefore += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(distinctWordsStatement("fts_text", repeated));
        repeatsAfter += secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ordinary_repeated_terms_ms"] = before / n * 1e3;
    state.counters["ordinary_distinct_ms"] = after / n * 1e3;
    state.counters["ordinary_distinct_loaded_lengths_ms"] = loaded / n * 1e3;
    state.counters["loaded_lengths_over_lookups"] = loaded / after;
    state.counters["ordinary_stoppable_ms"] = stoppable / n * 1e3;
    state.counters["word_x32_repeated_terms_ms"] = repeatsBefore / n * 1e3;
    state.counters["word_x32_distinct_ms"] = repeatsAfter / n * 1e3;
}

// --- Whole searches

// One whole search (dense scan included) against its parts timed alone: the scan and the two
// full-text statements the search itself sends (the identifier statement gets the identifier
// words only). The parts run at once within the search, so it should take little more than the
// longest part.
void KnowledgeSearchVsParts(benchmark::State& state) {
    const auto query = synthetic().query(3);
    const auto question = ordinaryQuestion();
    const auto words = KnowledgeBase::words(question);
    const auto idents = KnowledgeBase::identifierWords(words);
    InfraReferences(knowledgeBase()).search(question, 8, "terraform", {}, {}, {}, {});  // mask
    double whole = 0, scan = 0, text = 0, ident = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        InfraReferences refs(knowledgeBase(),
                             [&](const std::string&, std::stop_token) { return query; });
        benchmark::DoNotOptimize(refs.search(question, 8, "terraform", {}, {}, {}, {}));
        whole += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(knowledge().scores(query));
        scan += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(
            distinctWordsStatement("fts_text", words, {}, loadedLengths("fts_text")));
        text += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(
            distinctWordsStatement("fts_ident", idents, {}, loadedLengths("fts_ident")));
        ident += secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["whole_ms"] = whole / n * 1e3;
    state.counters["scan_ms"] = scan / n * 1e3;
    state.counters["fts_text_ms"] = text / n * 1e3;
    state.counters["fts_ident_ms"] = ident / n * 1e3;
    state.counters["whole_over_parts"] = whole / (scan + text + ident);
    state.counters["whole_over_longest"] = whole / std::max({scan, text, ident});
}

// One answer's search for each of the worst questions (and the ordinary one).
void KnowledgeWorstQuestions(benchmark::State& state) {
    std::vector<double> totals(worstQuestions().size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < totals.size(); ++i) {
            const auto start = Clock::now();
            benchmark::DoNotOptimize(answerSearch(worstQuestions()[i].text));
            totals[i] += secondsSince(start);
        }
    }
    const double n = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < totals.size(); ++i) {
        state.counters[std::string(worstQuestions()[i].name) + "_ms"] = totals[i] / n * 1e3;
    }
}

// An ordinary answer's search alone, and again while another answer searches the worst question.
void KnowledgeTwoAnswers(benchmark::State& state) {
    double alone = 0, together = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(answerSearch(ordinaryQuestion()));
        alone += secondsSince(start);
        std::promise<void> started;
        auto worst = std::async(std::launch::async, [&] {
            started.set_value();
            return answerSearch(manyDistinctWords());
        });
        started.get_future().wait();
        start = Clock::now();
        benchmark::DoNotOptimize(answerSearch(ordinaryQuestion()));
        together += secondsSince(start);
        worst.get();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["alone_ms"] = alone / n * 1e3;
    state.counters["beside_worst_ms"] = together / n * 1e3;
    state.counters["beside_worst_over_alone"] = together / alone;  // target: at most 1.5
}

// How long a search takes to end after its answer is cancelled in the middle of it.
void KnowledgeCancel(benchmark::State& state) {
    double latency = 0, whole = 0;
    for (auto _ : state) {
        std::stop_source stop;
        const auto started = Clock::now();
        auto search = std::async(std::launch::async, [&] {
            try {
                answerSearch(manyDistinctWords(), stop.get_token());
            } catch (const kovari::Cancelled&) {
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto requested = Clock::now();
        stop.request_stop();
        search.get();
        latency += secondsSince(requested);
        whole += secondsSince(started);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["stop_to_end_ms"] = latency / n * 1e3;
    state.counters["search_ms"] = whole / n * 1e3;
}

// The Terraform reference context with dense retrieval on. The same context asked again of the
// same answer's view reuses its dense scores and full-text rankings, so that second call is the
// assembly (fusion, chunk reads, budget) without the searches' statements and scans.
void KnowledgeTerraformContext(benchmark::State& state) {
    auto shared = knowledgeBase();
    const auto embed = fixedEmbedding(4);
    const std::string question = ordinaryQuestion();
    const std::optional<std::string> plan = std::string(R"(["aws_s3_bucket"])");
    double whole = 0, again = 0;
    for (auto _ : state) {
        InfraReferences refs(shared, embed);
        auto start = Clock::now();
        benchmark::DoNotOptimize(refs.context(question, kovari::InfraDomain::terraform, plan,
                                              InfraReferences::defaultBudget));
        whole += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(refs.context(question, kovari::InfraDomain::terraform, plan,
                                              InfraReferences::defaultBudget));
        again += secondsSince(start);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["context_ms"] = whole / n * 1e3;
    state.counters["assembly_ms"] = again / n * 1e3;
    state.counters["searches_ms"] = (whole - again) / n * 1e3;
}

// The reference context of each domain (dense on), beside FTS5's plain bm25() top ten of the
// question's words, both in the same iterations: a context is mostly its ranked statement, so
// the ratio shows what the ranking costs beyond FTS5's own cheapest ranked query.
struct DomainQuestion {
    const char* name;
    kovari::InfraDomain domain;
    std::string question;
    std::optional<std::string> plan;
};

const std::vector<DomainQuestion>& domainQuestions() {
    static const std::vector<DomainQuestion> questions = {
        {"terraform", kovari::InfraDomain::terraform, ordinaryQuestion(), R"(["aws_s3_bucket"])"},
        {"k8s", kovari::InfraDomain::k8s,
         "deployment 의 replicas 와 readiness probe, configmap volume mount 를 설정해 줘",
         R"(["Deployment"])"},
        {"awscli", kovari::InfraDomain::awscli,
         "region 별로 s3 버킷 목록을 조회하고 태그를 붙이는 aws 명령을 알려 줘",
         R"(["s3api list-buckets"])"},
        {"cicd", kovari::InfraDomain::cicd,
         "workflow 에서 matrix 로 build 하고 cache 와 artifact 를 쓰는 job 을 만들어 줘",
         R"(["actions/cache"])"},
    };
    return questions;
}

void KnowledgeContexts(benchmark::State& state) {
    auto shared = knowledgeBase();
    const auto embed = fixedEmbedding(4);
    const auto& questions = domainQuestions();
    std::vector<double> context(questions.size()), plain(questions.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < questions.size(); ++i) {
            const auto& q = questions[i];
            InfraReferences refs(shared, embed);
            auto start = Clock::now();
            benchmark::DoNotOptimize(
                refs.context(q.question, q.domain, q.plan, InfraReferences::defaultBudget));
            context[i] += secondsSince(start);
            start = Clock::now();
            benchmark::DoNotOptimize(kovari::bench::plainTopTen(knowledge(), "fts_text",
                                                                KnowledgeBase::words(q.question)));
            plain[i] += secondsSince(start);
        }
    }
    const double n = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const std::string name = questions[i].name;
        state.counters[name + "_context_ms"] = context[i] / n * 1e3;
        state.counters[name + "_bm25_top10_ms"] = plain[i] / n * 1e3;
        state.counters[name + "_context_over_bm25"] = context[i] / plain[i];
    }
}

// The fts_text ranking of each domain question three ways in the same iterations: the ranked
// statement with loaded lengths; the words' rows kept in memory, first read (a fresh table's
// first question: FTS5 walks the rows once) and then kept (the same words asked again).
void KnowledgeRankingFromMemory(benchmark::State& state) {
    const auto* lengths = loadedLengths("fts_text");
    const auto shared = kovari::RowLengths::load(knowledge().db(), "fts_text", 2);
    double statement = 0, cold = 0, warm = 0;
    std::size_t bytes = 0, words = 0;
    for (auto _ : state) {
        kovari::WordPostings postings("fts_text", "", 2, shared);
        for (const auto& q : domainQuestions()) {
            const auto words = KnowledgeBase::words(q.question);
            const auto query = FullTextQuery::of(words);
            auto start = Clock::now();
            benchmark::DoNotOptimize(distinctWordsStatement("fts_text", words, {}, lengths));
            statement += secondsSince(start);
            start = Clock::now();
            if (!postings.rank(knowledge().db(), query, 150 * 20, {})) state.SkipWithError("none");
            cold += secondsSince(start);
            start = Clock::now();
            benchmark::DoNotOptimize(postings.rank(knowledge().db(), query, 150 * 20, {}));
            warm += secondsSince(start);
        }
        bytes = postings.bytes();
        words = postings.words();
    }
    const double n = static_cast<double>(state.iterations() * domainQuestions().size());
    state.counters["statement_ms"] = statement / n * 1e3;
    state.counters["first_read_ms"] = cold / n * 1e3;
    state.counters["kept_ms"] = warm / n * 1e3;
    state.counters["first_read_over_statement"] = cold / statement;
    state.counters["kept_over_statement"] = warm / statement;
    state.counters["kept_words"] = static_cast<double>(words);
    state.counters["kept_kib"] = static_cast<double>(bytes) / 1024.0;
}

BENCHMARK(KnowledgeDenseScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeMappedRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeDenseScanVsRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(KnowledgeFullTextStatements)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(KnowledgeSearchVsParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(KnowledgeWorstQuestions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(KnowledgeTwoAnswers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(KnowledgeCancel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(KnowledgeTerraformContext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(KnowledgeRankingFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(KnowledgeContexts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
