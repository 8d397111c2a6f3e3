// Opening a knowledge base and its first question against a question asked again, at 10,000,
// 100,000 and 300,000 chunks in one run; and `kovari-pc serve` reaching "ready" with and without
// the 100,000-chunk base.
//
//   kovari-bench --benchmark_filter='KnowledgeColdAndWarm|FirstQuestionAfterStart|ServeReady'
//
// ServeReadyWithEmbedder: "ready" with a text and an embedding server and a base against "ready"
// with the text server alone.
//
// The first question on a freshly opened base (cold) reads its words from the full-text tables and
// fills the base's caches (filter masks, name tables); the same question asked again of the same
// base (warm) finds them kept. Both are timed in the same iterations as FTS5's plain bm25() top
// ten of the question's words, and the machine's load average is reported beside them. Missing
// synthetic bases are built on first use under the temporary folder (300,000 chunks: about 1.6 GB).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "BenchClock.hpp"
#include "KnowledgeFloor.hpp"
#include "KovariEngine/LlamaServer.hpp"
#include "KovariKnowledge/FullTextQuery.hpp"
#include "KovariKnowledge/InfraReferences.hpp"
#include "KovariKnowledge/KnowledgeBase.hpp"
#include "ServeChild.hpp"
#include "Support/KnowledgeSynthetic.hpp"

namespace {

using kovari::InfraReferences;
using kovari::KnowledgeBase;
using kovari::bench::Clock;
using kovari::bench::loadAverage;
using kovari::bench::secondsSince;
using kovari::bench::ServeChild;
using nlohmann::json;

struct BaseSize {
    const char* name;
    std::int64_t chunks;
};
constexpr BaseSize baseSizes[] = {{"10k", 10000}, {"100k", 100000}, {"300k", 300000}};

// The synthetic base of `chunks` chunks, built when missing; the 100,000-chunk one is the other
// knowledge benchmarks' own (and $KOVARI_BENCH_KNOWLEDGE, when set).
std::string syntheticBase(std::int64_t chunks) {
    kovari::testing::SyntheticKnowledge options;
    options.chunks = chunks;
    const auto folder = chunks == kovari::testing::SyntheticKnowledge{}.chunks
                            ? options.defaultFolder()
                            : std::filesystem::temp_directory_path() /
                                  ("kovari-bench-knowledge-" + std::to_string(chunks) + "x" +
                                   std::to_string(options.dim));
    return options.ensure(folder).string();
}

// The Terraform reference context of the synthetic question with dense retrieval on, as one
// answer asks it (a fresh view of the base).
std::string terraformContext(const std::shared_ptr<KnowledgeBase>& kb) {
    kovari::testing::SyntheticKnowledge options;
    const auto vector = options.query(4);
    InfraReferences refs(kb, [vector](const std::string&, std::stop_token) { return vector; });
    return refs
        .context(kovari::testing::SyntheticKnowledge::question(), kovari::InfraDomain::terraform,
                 std::string(R"(["aws_s3_bucket"])"), InfraReferences::defaultBudget)
        .text;
}

// Per size: opening (until the base answers), the first context (cold), the same context again
// (warm) and the plain top ten, all in each iteration; then how each grows with the rows.
void KnowledgeColdAndWarm(benchmark::State& state) {
    constexpr std::size_t sizes = std::size(baseSizes);
    std::string folders[sizes];
    for (std::size_t i = 0; i < sizes; ++i) folders[i] = syntheticBase(baseSizes[i].chunks);
    double open[sizes] = {}, cold[sizes] = {}, warm[sizes] = {}, plain[sizes] = {};
    const double loadBefore = loadAverage();
    for (auto _ : state) {
        for (std::size_t i = 0; i < sizes; ++i) {
            auto start = Clock::now();
            const auto kb = std::make_shared<KnowledgeBase>(folders[i]);
            open[i] += secondsSince(start);
            start = Clock::now();
            benchmark::DoNotOptimize(terraformContext(kb));
            cold[i] += secondsSince(start);
            start = Clock::now();
            benchmark::DoNotOptimize(terraformContext(kb));
            warm[i] += secondsSince(start);
            start = Clock::now();
            benchmark::DoNotOptimize(kovari::bench::plainTopTen(
                *kb, "fts_text",
                KnowledgeBase::words(kovari::testing::SyntheticKnowledge::question())));
            plain[i] += secondsSince(start);
        }
    }
    const double n = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < sizes; ++i) {
        const std::string size = baseSizes[i].name;
        state.counters["open_ms_" + size] = open[i] / n * 1e3;
        state.counters["cold_ms_" + size] = cold[i] / n * 1e3;
        state.counters["warm_ms_" + size] = warm[i] / n * 1e3;
        state.counters["cold_over_warm_" + size] = cold[i] / warm[i];
        state.counters["cold_over_bm25_" + size] = cold[i] / plain[i];
        state.counters["warm_over_bm25_" + size] = warm[i] / plain[i];
    }
    // Growth from one size to the next (10 and 3 times the rows).
    for (std::size_t i = 1; i < sizes; ++i) {
        const std::string step = std::string(baseSizes[i].name) + "_over_" + baseSizes[i - 1].name;
        state.counters["open_" + step] = open[i] / open[i - 1];
        state.counters["cold_" + step] = cold[i] / cold[i - 1];
        state.counters["warm_" + step] = warm[i] / warm[i - 1];
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(KnowledgeColdAndWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// --- Start → the first question's references, the index loaded before "ready" or aside

// One start as the engine makes it, then one question: the stand-in llama-server started (health
// probes every 250 ms, as for a real one) and the base opened; "ready"; the question `after` after
// it: the Terraform context (what a question asks of the base) and whatever is left of the load.
// `aside`: the base opened first, its index loading while the server starts (the engine now);
// else the server first, then the base opened with its index loaded before "ready" (the engine
// before the index loaded aside). Returns start → ready and start → the context done, in seconds.
std::pair<double, double> startAndAsk(const std::string& folder, bool aside,
                                      std::chrono::milliseconds after,
                                      const kovari::LlamaServer::Options& server) {
    const auto started = Clock::now();
    std::shared_ptr<KnowledgeBase> kb;
    if (aside) kb = std::make_shared<KnowledgeBase>(folder, KnowledgeBase::Loading::aside);
    kovari::LlamaServer llama(server);
    llama.start(60);
    if (!aside) kb = std::make_shared<KnowledgeBase>(folder, KnowledgeBase::Loading::now);
    const double ready = secondsSince(started);
    std::this_thread::sleep_for(after);
    benchmark::DoNotOptimize(terraformContext(kb));
    kb->ready();  // as an answer does: its searches wait for what they need of the index
    return {ready, secondsSince(started)};
}

// Per base size and moment (0, 200 and 500 ms after "ready"): start → the first question's
// references done with the index loaded aside, over the same with it loaded before "ready"; the
// two alternate which goes first from one iteration to the next.
void FirstQuestionAfterStart(benchmark::State& state) {
    constexpr std::size_t sizes = std::size(baseSizes);
    constexpr int moments[] = {0, 200, 500};
    constexpr std::size_t momentCount = std::size(moments);
    std::string folders[sizes];
    for (std::size_t i = 0; i < sizes; ++i) folders[i] = syntheticBase(baseSizes[i].chunks);
    char pattern[] = "/tmp/kovari-bench-first-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    kovari::LlamaServer::Options server;
    server.model = (folder / "model.gguf").string();
    std::ofstream(server.model) << "GGUF";
    server.executable = (kovari::bench::buildFolder() / "Tests" / "fake-llama-server").string();
    double now[sizes][momentCount] = {}, aside[sizes][momentCount] = {};
    double readyNow[sizes] = {}, readyAside[sizes] = {};
    const double loadBefore = loadAverage();
    bool asideFirst = false;
    for (auto _ : state) {
        asideFirst = !asideFirst;
        for (std::size_t i = 0; i < sizes; ++i) {
            // Unmeasured, each variant once: the base's pages back in the page cache after the
            // other sizes' runs, and each variant's own first-use costs (its threads, its code's
            // first faults) paid, so that neither pays them in its measured rounds.
            for (const bool loadAside : {false, true})
                startAndAsk(folders[i], loadAside, std::chrono::milliseconds(0), server);
            for (std::size_t m = 0; m < momentCount; ++m) {
                const std::chrono::milliseconds after(moments[m]);
                for (const bool loadAside : {asideFirst, !asideFirst}) {
                    const auto [ready, done] = startAndAsk(folders[i], loadAside, after, server);
                    (loadAside ? aside : now)[i][m] += done;
                    (loadAside ? readyAside : readyNow)[i] += ready;
                }
            }
        }
    }
    std::filesystem::remove_all(folder);
    const double n = static_cast<double>(state.iterations());
    for (std::size_t i = 0; i < sizes; ++i) {
        const std::string size = baseSizes[i].name;
        state.counters["ready_before_ms_" + size] = readyNow[i] / n / momentCount * 1e3;
        state.counters["ready_aside_ms_" + size] = readyAside[i] / n / momentCount * 1e3;
        for (std::size_t m = 0; m < momentCount; ++m) {
            const std::string at = size + "_at_" + std::to_string(moments[m]);
            state.counters["first_before_ms_" + at] = now[i][m] / n * 1e3;
            state.counters["first_aside_ms_" + at] = aside[i][m] / n * 1e3;
            // Goal: at most 1 (start → the first question's references no later than before).
            state.counters["aside_over_before_" + at] = aside[i][m] / now[i][m];
        }
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(FirstQuestionAfterStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// --- kovari-pc serve reaching "ready"

// One serve per round: start → "ready" without a knowledge base, then with the 100,000-chunk
// base, alternating; with the base, the first question's answer (ask → done, and start → done)
// beside it.
void ServeReady(benchmark::State& state) {
    const auto base = syntheticBase(kovari::testing::SyntheticKnowledge{}.chunks);
    char pattern[] = "/tmp/kovari-bench-ready-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto model = (folder / "model.gguf").string();
    std::ofstream(model) << "GGUF";
    const auto script = folder / "script.json";
    std::ofstream(script) << json{{"chat", json::array({{{"pieces", {"답이에요"}}}})}}.dump();
    double without = 0, with = 0, first = 0, throughFirst = 0;
    bool failed = false;
    const double loadBefore = loadAverage();
    const auto ready = [&](const std::optional<std::string>& knowledge, double* question) {
        ServeChild serve(script);
        serve.until({"hello"});
        json start{{"op", "start"}, {"model", model}, {"ngl", "0"}};
        if (knowledge) start["knowledge"] = *knowledge;
        const auto started = Clock::now();
        serve.send(start);
        failed |= serve.until({"ready", "error"}).value("ev", "") != "ready";
        const double seconds = secondsSince(started);
        if (question) {
            const auto asked = Clock::now();
            serve.send({{"op", "ask"},
                        {"id", "q"},
                        {"question", kovari::testing::SyntheticKnowledge::question()}});
            failed |= serve.until({"done", "error"}).value("ev", "") != "done";
            *question += secondsSince(asked);
            throughFirst += secondsSince(started);
        }
        return seconds;
    };
    for (auto _ : state) {
        without += ready(std::nullopt, nullptr);
        with += ready(base, &first);
    }
    std::filesystem::remove_all(folder);
    if (failed) state.SkipWithError("a start or an answer failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["ready_ms"] = without / n * 1e3;
    state.counters["ready_with_100k_ms"] = with / n * 1e3;
    state.counters["with_over_without"] = with / without;  // goal: at most 1.5
    // Asked the moment "ready" arrives: the index may still be loading, and the answer waits.
    state.counters["first_answer_ms"] = first / n * 1e3;
    state.counters["start_to_first_answer_ms"] = throughFirst / n * 1e3;
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(ServeReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One serve per round: start → "ready" with the text model alone, then with the text model, the
// embedding model and the 100,000-chunk base, alternating; each stand-in server loads its model
// for the same time (its first four health probes answer 503, about a second). Servers started one
// after the other make the second "ready" the sum of both loads (about twice the first); started
// at once, the longer one.
void ServeReadyWithEmbedder(benchmark::State& state) {
    const auto base = syntheticBase(kovari::testing::SyntheticKnowledge{}.chunks);
    char pattern[] = "/tmp/kovari-bench-embedder-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto model = (folder / "model.gguf").string();
    const auto embedder = (folder / "embedder.gguf").string();
    std::ofstream(model) << "GGUF";
    std::ofstream(embedder) << "GGUF";
    const auto script = folder / "script.json";
    std::ofstream(script) << json{{"startup", json::array({{{"healthFailures", 4}}})},
                                  {"dim", kovari::testing::SyntheticKnowledge{}.dim}}
                                 .dump();
    double textOnly = 0, both = 0;
    bool failed = false;
    const double loadBefore = loadAverage();
    const auto ready = [&](bool withEmbedder) {
        ServeChild serve(script);
        serve.until({"hello"});
        json start{{"op", "start"}, {"model", model}, {"ngl", "0"}};
        if (withEmbedder) {
            start["bge"] = embedder;
            start["knowledge"] = base;
        }
        const auto started = Clock::now();
        serve.send(start);
        failed |= serve.until({"ready", "error"}).value("ev", "") != "ready";
        return secondsSince(started);
    };
    for (auto _ : state) {
        textOnly += ready(false);
        both += ready(true);
    }
    std::filesystem::remove_all(folder);
    if (failed) state.SkipWithError("a start failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["ready_text_ms"] = textOnly / n * 1e3;
    state.counters["ready_text_embedder_base_ms"] = both / n * 1e3;
    state.counters["both_over_text"] = both / textOnly;  // one after the other: about 2
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAverage();
}
BENCHMARK(ServeReadyWithEmbedder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
